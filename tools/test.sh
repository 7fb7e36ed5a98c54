#!/usr/bin/env bash
# Builds and installs the package into .venv (only what changed), then runs
# the test suite from the repository folder. Extra arguments go to pytest.
install_extras=test
source "$(dirname "$0")/env.sh"
cd "$repo"
"$PY" -m pytest -q "$@"
