"""Calls the module's functions many times, error paths included, and
reports how much the process's resident memory grew after a warm-up.
A steady figure near zero across rounds means nothing leaks per call.

Usage: python tools/leak_check.py [ROUNDS]
"""

import collections.abc
import dataclasses
import json
import os
import pathlib
import resource
import sys
import tempfile

import velthorn._native as native

CORPUS = pathlib.Path(__file__).resolve().parents[2] / "shared" / "corpus" / "github_mcp_tools.json"
TOOLS = json.loads(CORPUS.read_text()) if CORPUS.exists() else [
    {"name": "t", "description": "d", "input_schema": {"type": "object", "properties": {"a": {"enum": [1, 2]}}}}]


@dataclasses.dataclass
class Field:
    name: str


class BadMapping(collections.abc.Mapping):
    def __getitem__(self, key):
        raise KeyError(key)

    def __iter__(self):
        return iter(["a"])

    def __len__(self):
        return 1


def rss_kb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def expect_error(fn, *args, **kwargs):
    try:
        fn(*args, **kwargs)
    except BaseException:  # noqa: BLE001 - every error path is exercised on purpose
        pass


def one_round(out_dir):
    native.collect_enums(TOOLS)
    native.collect_enums([Field("x"), {1, 2}, (1, 2.5, None), range(3)])
    expect_error(native.collect_enums, {"a": {1: 2}})
    expect_error(native.collect_enums, [b"x"])
    expect_error(native.collect_enums, [2**70])
    expect_error(native.collect_enums, [2**200])
    expect_error(native.collect_enums, BadMapping())
    expect_error(native.collect_enums, "\ud800")
    expect_error(native.count_tokens, 1)
    expect_error(native.count_tokens, "a", txt=1)
    expect_error(native.configure_path_constants, "a", "b", "c", "d", "e", "f", (True,))
    native.count_tokens_batch([t["description"] for t in TOOLS])
    native.count_json_tokens(TOOLS[0])
    native.truncate_description(TOOLS[0]["description"] * 5, 20)
    native.get_root_tool_key("catalog/schemas/decomposed/x/y.json")
    if hasattr(native, "build_catalog_from_tools"):
        built = native.build_catalog_from_tools(TOOLS[:20])
        index = native.NativeCatalogIndex.from_parts(built["tools"], built["files"])
        native.catalog_index_to_catalog_dict(index)
        native.catalog_index_tool_schema_metadata(built)
        if hasattr(native, "write_catalog_index"):
            native.write_catalog_index(index, out_dir)
        if hasattr(native, "CatalogBuilder"):
            builder = native.CatalogBuilder(memory_only=True)
            for t in TOOLS[:5]:
                builder.add_tool(native.anthropic_tool_to_catalog_entry(t))
            builder.to_catalog_dict()
        if hasattr(native, "PolicyContext"):
            policy_round(index, native.catalog_index_to_catalog_dict(index))
        if hasattr(native, "retrieve_tools"):
            retrieval_round(index, out_dir)


def retrieval_round(index, out_dir):
    loaded = native.load_catalog(out_dir)  # read on threads for a catalog this size
    chunks = [e for e in loaded["json"] if isinstance(e["content"], dict)]  # not the metadata file
    selection = {"json": chunks[:40], "md": loaded["md"][:10]}
    native.retrieve_tools(selection, index)
    native.retrieve_tools(selection, index, True, ["x"], {"system_policy": "prune_optional_descriptions"})
    expect_error(native.retrieve_tools, {"json": chunks[:5] + [{1: "x"}]}, index)  # fails after recording
    expect_error(native.retrieve_tools, {"json": ["\ud800"]}, index)
    native.retrieve_core(selection, {}, {}, True)
    native.removed_chunks(loaded, selection)
    expect_error(native.load_catalog, os.path.join(out_dir, "missing"))


def policy_round(index, catalog):
    ctx = native.PolicyContext("prune_optional_descriptions", "prune_all_descriptions")
    ctx.per_tool = {TOOLS[0]["name"]: "prune_optional", "x": "bogus"}
    ctx.tool_kind = "mcp"
    expect_error(setattr, ctx, "per_tool", {"a": 1})
    expect_error(delattr, ctx, "tool_kind")
    expect_error(native.effective_policy, None, "t")
    expect_error(native.effective_policy, {"per_tool": {"a": 2}}, "t")
    expect_error(native.optional_leaf_survived_rerank, {}, ctx, None, ["a", 1])
    processed, pinned = native.partition_catalog(catalog, ctx)
    merged = native.merge_catalog(processed, pinned)
    kept = native.filter_recompose_json_entries(merged["json"], ctx, 0.5, (e["file_path"] for e in catalog["json"][:3]))
    kept = native.append_description_reinstate_entries(kept[:5], catalog, index, ctx)
    native.mitigate_empty_optional_properties(kept, index, ctx, merged, ["rerank"])
    native.mitigate_empty_optional_properties(kept, index, {"system_policy": "prune_all"}, None, ["llm"])
    native.drop_recomposed_tools_with_empty_properties(TOOLS, index, {})
    native.merge_tools_preserving_order(TOOLS, {"a": 1}, {TOOLS[1]["name"]: TOOLS[1]})
    native.split_anthropic_tools(TOOLS)
    native.policy_context_from_values({"pruning": {"tools": {"policy": {"per_tool": {"a": "prune_all"}}}}})


def main(argv):
    rounds = int(argv[0]) if argv else 200
    with tempfile.TemporaryDirectory() as out_dir:
        for _ in range(20):
            one_round(out_dir)
        start = rss_kb()
        marks = []
        for i in range(rounds):
            one_round(out_dir)
            if (i + 1) % (rounds // 4) == 0:
                marks.append(rss_kb() - start)
    print(f"resident memory growth after {rounds} rounds, in quarters: {marks} KiB")


if __name__ == "__main__":
    main(sys.argv[1:])
