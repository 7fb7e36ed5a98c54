"""Request policies on large inputs.

Partition row: partition_catalog of the 5,000-tool catalog dictionary
against json.loads(json.dumps(...)) of the same dictionary: the call
converts the dictionary in, splits it and converts both parts out, so
moving the data is its floor. Restore row: restore_system_tools of the
GitHub MCP tools against the same round trip of the tool list. Chain rows:
one request on the 5,000-tool catalog whose selection step kept the chunks
of 10 tools: partition, merge of the selected part with the pinned part,
filter_recompose_json_entries, append_description_reinstate_entries and
mitigate_empty_optional_properties, per step and per request, under the
default policies and under the two description policies."""

import json
import time

import velthorn._native as native
from catalog import build, corpus_tools, synthetic_tools

SELECTED_TOOLS = 10
CONTEXTS = {
    "default policies": {},
    "description policies": {"system_policy": "prune_optional_descriptions", "mcp_policy": "prune_all_descriptions"},
}


def round_trip(value):
    return json.loads(json.dumps(value))


def selection(processed, tool_ids):
    """What a selection step hands back: the processed chunks and enum
    files of the chosen tools, scored."""
    chosen = set(tool_ids)
    json_entries = [dict(e, score=0.9) for e in processed["json"] if native.root_tool_id_from_chunk(e) in chosen]
    md_entries = [dict(e, score=0.5) for e in processed["md"][: 4 * len(chosen)]]
    return {**processed, "json": json_entries, "md": md_entries}


def chain_times(catalog, index, ctx, tool_ids, rounds=5):
    """Best time of each step over `rounds` requests, and of the whole request."""
    steps = {}
    total = float("inf")
    for _ in range(rounds):
        times = {}
        start = time.perf_counter()
        processed, pinned = native.partition_catalog(catalog, ctx)
        times["partition_catalog"] = time.perf_counter() - start
        selected = selection(processed, tool_ids)
        t = time.perf_counter()
        merged = native.merge_catalog(selected, pinned)
        times["merge_catalog"] = time.perf_counter() - t
        t = time.perf_counter()
        kept = native.filter_recompose_json_entries(merged["json"], ctx)
        times["filter_recompose_json_entries"] = time.perf_counter() - t
        t = time.perf_counter()
        kept = native.append_description_reinstate_entries(kept, catalog, index, ctx)
        times["append_description_reinstate_entries"] = time.perf_counter() - t
        t = time.perf_counter()
        native.mitigate_empty_optional_properties(kept, index, ctx, selected, ["rerank"])
        times["mitigate_empty_optional_properties"] = time.perf_counter() - t
        # The selection step itself is outside the module: not counted.
        request = sum(times.values())
        total = min(total, request)
        for name, value in times.items():
            steps[name] = min(steps.get(name, value), value)
    return steps, total


def rows(ctx):
    if ctx.corpus is None:
        return []
    github, bfcl = corpus_tools(ctx.corpus)
    tools = synthetic_tools(github, bfcl)
    built = build(tools)
    index = native.NativeCatalogIndex.from_parts(built["tools"], built["files"])
    catalog = native.catalog_index_to_catalog_dict(index)

    out = []
    ours = ctx.best_time(lambda: native.partition_catalog(catalog, {}), repeat=5)
    peer = ctx.best_time(lambda: round_trip(catalog), repeat=5)
    out.append({"label": f"partition_catalog ({len(tools)} tools, {len(catalog['json'])} chunks)", "ours_s": ours,
                "peer_s": peer, "peer": "json.loads(json.dumps(catalog))", "goal": "time ratio <= 1x"})

    ours = ctx.best_time(lambda: native.restore_system_tools(github))
    peer = ctx.best_time(lambda: round_trip(github))
    out.append({"label": f"restore_system_tools (github_mcp_tools.json, {len(github)} tools)", "ours_s": ours,
                "peer_s": peer, "peer": "json.loads(json.dumps(tools))", "goal": "time ratio <= 0.5x"})

    step = len(tools) // SELECTED_TOOLS
    tool_ids = [tools[i * step]["name"] for i in range(SELECTED_TOOLS)]
    for name, policy_ctx in CONTEXTS.items():
        steps, total = chain_times(catalog, index, policy_ctx, tool_ids)
        for step_name, seconds in steps.items():
            out.append({"label": f"request chain, {name}: {step_name}", "value": f"{seconds * 1e3:.2f} ms",
                        "goal": "(for information)"})
        out.append({"label": f"request chain, {name}: whole request ({SELECTED_TOOLS} tools selected)",
                    "value": f"{total * 1e3:.2f} ms", "goal": "(for information)"})
    return out
