import os
import subprocess
import sys
import tempfile
import textwrap

import pytest

import velthorn._native as native


DEFAULT_PATHS = dict(
    md_ext=".md", json_ext=".json", decomposed_prefix="schemas/decomposed/", decomposed_root="schemas/decomposed",
    catalog_prefix="catalog", default_catalog_dir="catalog", builder_flags=(False, True),
)
DEFAULT_RUNTIME = (0.5, 0.2, 0.003, 3, "prune_optional", "prune_all")


def configure_paths(**changes):
    """Sets the path settings to the defaults with `changes` applied."""
    native.configure_path_constants(**{**DEFAULT_PATHS, **changes})


def reset_settings():
    configure_paths()
    native.configure_runtime_defaults(*DEFAULT_RUNTIME)
    native.configure_tokenizer_defaults(encoding="cl100k_base", allowed_special="all")


@pytest.fixture(autouse=True)
def default_settings():
    """Every test starts from the default path, runtime and tokenizer
    settings, and leaves them at the defaults whatever it configured."""
    reset_settings()
    yield native
    reset_settings()


# Set by tools/sanitize.sh: the module is built with the sanitizers, whose
# frames are several times larger and whose allocator ends the process when
# an address-space limit is hit.
SANITIZED = bool(os.environ.get("VELTHORN_SANITIZED"))
not_sanitized = pytest.mark.skipif(SANITIZED, reason="the sanitizers' allocator ends the process on exhaustion")


def run_fresh(code: str) -> str:
    """Runs `code` in a fresh interpreter (nothing configured yet) and
    returns its standard output; fails the test on a non-zero exit."""
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=120
    )
    assert result.returncode == 0, result.stderr
    return result.stdout


def permissions_enforced():
    """Whether this process is refused a directory without permissions
    (root normally is not, unless it runs without its file capabilities)."""
    with tempfile.TemporaryDirectory() as tmp:
        os.chmod(tmp, 0)
        try:
            os.listdir(tmp)
            return False
        except PermissionError:
            return True
        finally:
            os.chmod(tmp, 0o700)


needs_permissions = pytest.mark.skipif(not permissions_enforced(), reason="permissions are not enforced here")
