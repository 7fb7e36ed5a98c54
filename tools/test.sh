#!/usr/bin/env bash
# Builds and installs the package into .venv, then runs the test suite.
# Extra arguments go to pytest.
source "$(dirname "$0")/env.sh"
"$PY" -m pytest -q "$@"
