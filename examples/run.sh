#!/usr/bin/env bash
# Builds and installs the package into .venv, then builds a catalog from the
# bundled example tools. Arguments go to examples/build_catalog.py.
source "$(dirname "$0")/../tools/env.sh"
"$PY" examples/build_catalog.py "$@"
