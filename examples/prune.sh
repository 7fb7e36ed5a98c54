#!/usr/bin/env bash
# Builds and installs the package into .venv (only what changed), then prunes
# the bundled example request (examples/request_tools.json: 31 system and MCP
# tools; examples/request_query.txt: the user's message) and prints the
# savings table. The pruned tools go to build/pruned_request.json. Extra
# arguments go to `velthorn prune` (for example --policy-mcp prune_optional).
source "$(dirname "$0")/../tools/env.sh"
out="$repo/build/pruned_request.json"
mkdir -p "$repo/build"
"$repo/.venv/bin/velthorn" prune "$repo/examples/request_tools.json" \
  --query "$(cat "$repo/examples/request_query.txt")" -o "$out" "$@"
echo "pruned tools written to ${out#"$PWD/"}"
