# Sourced by the project's commands: makes a virtual environment in .venv
# (once), points the build at the token rank files beside the repository
# when they are there, and installs the package with its test tools,
# rebuilding only what changed (tools/install.py). The caller's current
# directory is left as it was. Afterwards $PY is the environment's python
# and $repo the repository.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ -z "${VELTHORN_ENCODINGS_DIR:-}" ] && [ -d "$repo/../shared/encodings" ]; then
  export VELTHORN_ENCODINGS_DIR=$(cd "$repo/../shared/encodings" && pwd)
fi
if [ ! -x "$repo/.venv/bin/python" ]; then
  python3 -m venv "$repo/.venv"
fi
PY=$repo/.venv/bin/python
"$PY" "$repo/tools/install.py" test
