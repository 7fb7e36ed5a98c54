"""The set-up installs what each command needs, once: the examples take
no test tools, the test command takes them, and neither reinstalls what
is already there."""

import importlib.util
from pathlib import Path

import pytest

_found = importlib.util.spec_from_file_location("install", Path(__file__).resolve().parent.parent / "tools" / "install.py")
install = importlib.util.module_from_spec(_found)
_found.loader.exec_module(install)


@pytest.mark.parametrize("recorded, wanted, extras, todo", [
    ("", "A", [], []),                           # a first set-up for the examples: no extras
    ("", "A", ["test"], ["test"]),               # a first set-up for the tests
    ("A\n", "A", [], None),                      # nothing changed
    ("A\ntest", "A", [], None),                  # the examples after the tests: done already
    ("A\n", "A", ["test"], ["test"]),            # the tests after the examples: the test tools come
    ("A\ntest", "B", [], ["test"]),              # the sources changed: rebuilt, the test tools kept
    ("A", "A", [], None),                        # a stamp of an earlier version: no extras recorded
])
def test_what_an_install_does(recorded, wanted, extras, todo):
    assert install.extras_to_install(recorded, wanted, extras) == todo
    if todo is not None:
        assert install.extras_to_install(install.stamp(wanted, todo), wanted, extras) is None
