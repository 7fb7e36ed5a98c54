#!/usr/bin/env bash
# Builds the module with AddressSanitizer and UndefinedBehaviorSanitizer
# (-O1) into build/sanitize and runs the test suite against that build.
# Extra arguments go to pytest. The interpreter itself is not instrumented,
# so the ASan runtime is preloaded; leak reports are off, since the
# interpreter keeps much of its memory until exit by design.
install_extras=test
source "$(dirname "$0")/env.sh"
"$PY" -m pip install -q --disable-pip-version-check cmake ninja "unicodedata2==16.0.0"
build=$repo/build/sanitize
if [ ! -f "$build/CMakeCache.txt" ]; then
  "$repo/.venv/bin/cmake" -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O1 -g" -DVELTHORN_SANITIZE=ON \
    -DCMAKE_MAKE_PROGRAM="$repo/.venv/bin/ninja" \
    -DPython_EXECUTABLE="$PY" -DVELTHORN_ENCODINGS_DIR="${VELTHORN_ENCODINGS_DIR:-}" >/dev/null
fi
"$repo/.venv/bin/cmake" --build "$build" -j "${JOBS:-2}"
pkg=$build/pkg/velthorn
mkdir -p "$pkg"
# The package as installed: its modules, stubs and marker files.
for f in "$repo"/src/velthorn/*; do
  case "$f" in *__pycache__) ;; *) ln -sfn "$f" "$pkg/" ;; esac
done
ln -sf "$build"/_native*.so "$pkg/"
# The preloaded runtime and these settings reach the subprocesses the tests
# start, which then load the same build.
export LD_PRELOAD="$(g++ -print-file-name=libasan.so)"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
export VELTHORN_SANITIZED=1
# Sanitized frames are about five times larger: a larger main stack keeps
# the deep-value tests at the depths they test in a normal build.
ulimit -s 65536
cd "$repo"
PYTHONPATH=$build/pkg "$PY" -m pytest -q -p no:cacheprovider "$@"
