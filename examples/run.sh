#!/usr/bin/env bash
# Builds and installs the package into .venv (only what changed), then builds
# a catalog from the bundled example tools. Arguments go to
# examples/build_catalog.py; paths in them are taken from the current folder.
source "$(dirname "$0")/../tools/env.sh"
"$PY" "$repo/examples/build_catalog.py" "$@"
