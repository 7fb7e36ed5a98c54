# Sourced by the project's commands: makes a virtual environment in .venv
# (once), points the build at the token rank files beside the repository
# when they are there, and installs the package, rebuilding only what
# changed (tools/install.py), with the extras the caller names in
# $install_extras ("test" for the test commands; none for the examples).
# The caller's current directory is left as it was. Afterwards $PY is the
# environment's python and $repo the repository.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ -z "${VELTHORN_ENCODINGS_DIR:-}" ] && [ -d "$repo/../shared/encodings" ]; then
  export VELTHORN_ENCODINGS_DIR=$(cd "$repo/../shared/encodings" && pwd)
fi
if [ ! -x "$repo/.venv/bin/python" ]; then
  python3 -m venv "$repo/.venv"
fi
PY=$repo/.venv/bin/python
"$PY" "$repo/tools/install.py" ${install_extras:-}
