#!/usr/bin/env bash
# Incremental developer build without pip: configures and builds the module
# into BUILD_DIR (default build/dev) and lays out BUILD_DIR/pkg/velthorn, so
# that `PYTHONPATH=BUILD_DIR/pkg python -m pytest` tests this tree.
# Several developers can each use their own BUILD_DIR side by side.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/dev}
mkdir -p "$build"
if [ -z "${VELTHORN_ENCODINGS_DIR:-}" ] && [ -d "$here/../shared/encodings" ]; then
  export VELTHORN_ENCODINGS_DIR=$(cd "$here/../shared/encodings" && pwd)
fi
py=${PYTHON:-python3}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-Release} \
    -DPython_EXECUTABLE="$(command -v "$py")" \
    -DVELTHORN_ENCODINGS_DIR="${VELTHORN_ENCODINGS_DIR:-}" >/dev/null
fi
cmake --build "$build" -j "${JOBS:-2}"
pkg="$build/pkg/velthorn"
mkdir -p "$pkg"
for f in "$here"/src/velthorn/*.py; do ln -sf "$f" "$pkg/"; done
ln -sf "$build"/_native*.so "$pkg/"
echo "PYTHONPATH=$build/pkg"
