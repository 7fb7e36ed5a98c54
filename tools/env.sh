# Sourced by the project's commands: makes a virtual environment in .venv
# (once), points the build at the token rank files beside the repository
# when they are there, and installs the package with its test tools.
# Afterwards $PY is the environment's python.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"
if [ -z "${VELTHORN_ENCODINGS_DIR:-}" ] && [ -d "$repo/../shared/encodings" ]; then
  export VELTHORN_ENCODINGS_DIR=$(cd "$repo/../shared/encodings" && pwd)
fi
if [ ! -x .venv/bin/python ]; then
  python3 -m venv .venv
fi
PY=$repo/.venv/bin/python
"$PY" -m pip install -q --disable-pip-version-check ".[test]"
