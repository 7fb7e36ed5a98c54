#!/usr/bin/env bash
# Installs nanotok, a peer of the token benchmark, into the given Python
# environment (default .venv). It builds from source, and its build would
# download a JSON library: the system's copy stands in for it
# (Debian: apt-get install nlohmann-json3-dev).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
py=${1:-$here/../../.venv/bin/python}
"$py" -m pip install --no-binary nanotok "nanotok==0.1.0" \
  --config-settings=cmake.define.FETCHCONTENT_SOURCE_DIR_JSON="$here/json_shim"
