#!/usr/bin/env bash
# Builds the native fuzz targets (libFuzzer, with AddressSanitizer and
# UndefinedBehaviorSanitizer) from fuzz/native/ and runs each for the given
# number of seconds (default 10), printing the number of inputs it ran.
#   bash tools/native_fuzz.sh          # the short run CI makes
#   bash tools/native_fuzz.sh 1800     # a long run
# Needs clang (installed with apt when missing).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
if ! command -v clang++ >/dev/null; then
  apt-get update -q && apt-get install -y -q clang
fi
out=$repo/build/fuzz
mkdir -p "$out"
core=(core/json/parse.cpp core/json/write.cpp core/json/value.cpp core/json/value_to_string.cpp
      core/json/nesting_budget.cpp core/catalog/decompose.cpp core/catalog/enums.cpp core/keys/keys.cpp
      core/settings/path_config.cpp core/catalog_io/catalog_paths.cpp)
flags=(-std=c++20 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=all -I "$repo/native")
# The core sources once, shared by every target.
objects=()
for s in "${core[@]}"; do
  object=$out/obj/${s//\//_}.o
  mkdir -p "$out/obj"
  if [ ! -f "$object" ] || [ -n "$(find "$repo/native/core" -newer "$object" -name '*.[ch]pp')" ]; then
    clang++ "${flags[@]}" -fsanitize=fuzzer-no-link -c "$repo/native/$s" -o "$object"
  fi
  objects+=("$object")
done
status=0
for target in json_reader decompose keys; do
  binary=$out/$target
  if [ ! -x "$binary" ] || [ -n "$(find "$out/obj" "$repo/fuzz/native" -newer "$binary" -name '*.[ch]pp' -o -newer "$binary" -name '*.o')" ]; then
    clang++ "${flags[@]}" -fsanitize=fuzzer "$repo/fuzz/native/$target.cpp" "${objects[@]}" -o "$binary"
  fi
  corpus=$out/corpus/$target
  mkdir -p "$corpus"
  cp "$repo/examples/tools.json" "$corpus/seed-tools.json"
  printf '%s' '{"properties":{"a":{"anyOf":[{"properties":{"b":{}}}]}},"required":["a"]}' > "$corpus/seed-schema"
  printf '%s' 'catalog/schemas/decomposed/t/a/b.json' > "$corpus/seed-key"
  printf '%s' 'catalog/schemas/decomposed/t.json\' > "$corpus/seed-root-key"
  log=$out/$target.log
  if "$binary" "$corpus" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
      -max_len=65536 >"$log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
    echo "$target: $runs inputs in ${seconds} s, no failure"
  else
    echo "$target: FAILED, see $log"
    tail -40 "$log"
    status=1
  fi
done
exit $status
