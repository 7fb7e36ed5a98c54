#!/usr/bin/env bash
# Checks the catalog loader's threads with ThreadSanitizer: builds
# tools/thread_check/load_catalog.cpp with the loader's sources, writes a
# large catalog (and a copy with one bad chunk) with the installed module,
# and loads both from two threads at once. Fails on any race report or when
# loads of one directory disagree.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
py=${PYTHON:-$repo/.venv/bin/python}
out=$repo/build/thread_check
mkdir -p "$out"
sources=(core/retrieval/catalog_load.cpp core/retrieval/chunk_reading.cpp core/retrieval/utf8_text.cpp
         core/retrieval/stderr_line.cpp core/catalog/catalog_dict.cpp core/keys/keys.cpp core/json/parse.cpp
         core/json/write.cpp core/json/value.cpp core/json/value_to_string.cpp core/json/nesting_budget.cpp
         core/settings/path_config.cpp core/catalog_io/directory_entries.cpp)
(cd "$repo/native" && g++ -std=c++20 -O1 -g -fsanitize=thread -I. "${sources[@]}" \
  "$repo/tools/thread_check/load_catalog.cpp" -o "$out/load_catalog")
catalogs=$(mktemp -d)
trap 'rm -rf "$catalogs"' EXIT
"$py" - "$repo/examples/tools.json" "$catalogs" <<'PY'
import json, os, shutil, sys
import velthorn._native as native
examples, root = sys.argv[1], sys.argv[2]
tools = json.load(open(examples))
many = [dict(t, name=f"{t['name']}_{i}") for i in range(40) for t in tools]
native.write_catalog_index(native.build_catalog_from_tools(many), os.path.join(root, "good"))
shutil.copytree(os.path.join(root, "good"), os.path.join(root, "bad"))
chunks = sorted(os.path.join(d, f) for d, _, files in os.walk(os.path.join(root, "bad", "schemas", "decomposed"))
                for f in files if f.endswith(".json"))
with open(chunks[len(chunks) // 2], "w") as f:
    f.write('{"id": ]')
PY
TSAN_OPTIONS="halt_on_error=1 exitcode=66" "$out/load_catalog" "$catalogs/good" "$catalogs/bad" "$catalogs/missing"
