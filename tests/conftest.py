import subprocess
import sys
import textwrap

import pytest

import velthorn._native as native


DEFAULT_PATHS = (".md", ".json", "schemas/decomposed/", "schemas/decomposed", "catalog", "catalog", (False, True))
DEFAULT_RUNTIME = (0.5, 0.2, 0.003, 3, "prune_optional", "prune_all")


@pytest.fixture
def default_settings():
    """Runs the test with default path and runtime settings, and restores
    them afterwards whatever the test configured."""
    native.configure_path_constants(*DEFAULT_PATHS)
    native.configure_runtime_defaults(*DEFAULT_RUNTIME)
    yield native
    native.configure_path_constants(*DEFAULT_PATHS)
    native.configure_runtime_defaults(*DEFAULT_RUNTIME)


def run_fresh(code: str) -> str:
    """Runs `code` in a fresh interpreter (nothing configured yet) and
    returns its standard output; fails the test on a non-zero exit."""
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=120
    )
    assert result.returncode == 0, result.stderr
    return result.stdout
