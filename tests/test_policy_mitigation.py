"""Empty-optional mitigation: fallback chunks after a scored stage, dropped
tools after a language-model stage, and the final guard on recomposed
tools."""

import json

import pytest

import velthorn._native as native
from policy_support import PREFIX, build, chunk, paths, tool

TOOLS = [
    tool("opt", optional=["a", "b", "c", "d"]),
    tool("mcp__s__opt", optional=["m"]),
    tool("req", required=["r"], optional=["o"]),
    tool("never"),
]


@pytest.fixture(scope="module")
def built():
    return build(TOOLS)


@pytest.fixture(scope="module")
def native_index(built):
    return native.NativeCatalogIndex.from_parts(built[0]["tools"], built[0]["files"])


def by_key(catalog, *keys, **scores):
    entries = {e["file_path"].removeprefix(PREFIX): e for e in catalog["json"]}
    return [dict(entries[k], score=scores.get(k.replace("/", "_").replace(".json", ""), 0.0)) for k in keys]


def post_rerank(catalog):
    return {"json": by_key(catalog, "opt/a.json", "opt/b.json", "opt/c.json", "opt/d.json", "mcp__s__opt/m.json",
                           "req/o.json", opt_a=0.3, opt_b=0.9, opt_c=0.9, opt_d=0.1, mcp__s__opt_m=0.5)}


@pytest.mark.parametrize(
    "tool_id, empty_root, empty_original",
    [("opt", True, False), ("req", False, False), ("never", True, True), ("unknown", False, True)],
)
def test_root_and_original_properties(built, native_index, tool_id, empty_root, empty_original):
    for index in (built[0], native_index):
        assert native.tool_id_has_empty_decomposed_root(index, tool_id) is empty_root
        assert native.tool_id_had_empty_original_root_properties(index, tool_id) is empty_original


def test_unparsable_files(built):
    files = dict(built[0]["files"])
    files["schemas/decomposed/opt.json"] = "{not json"
    files["schemas/full/req.json"] = "[broken"
    index = {"tools": built[0]["tools"], "files": files}
    assert native.tool_id_has_empty_decomposed_root(index, "opt") is True
    # The full schema file does not parse: the tool entries decide.
    assert native.tool_id_had_empty_original_root_properties(index, "req") is False
    index["tools"] = [{"id": "req", "full_schema": {}}, {"id": "req", "full_schema": {"inputSchema": "x"}}]
    assert native.tool_id_had_empty_original_root_properties(index, "req") is True


@pytest.mark.parametrize(
    "k, expected",
    [(3, ["opt/b.json", "opt/c.json", "opt/a.json"]), (2, ["opt/b.json", "opt/c.json"]), (0, []),
     (10, ["opt/b.json", "opt/c.json", "opt/a.json", "opt/d.json"])],
)
def test_scored_stage_takes_back_the_best_optional_chunks(default_settings, built, k, expected):
    index, catalog = built
    native.configure_runtime_defaults(0.5, 0.2, 0.003, k, "prune_optional", "prune_all")
    entries = by_key(catalog, "opt.json", "req.json", "never.json")
    result = native.mitigate_empty_optional_properties(entries, index, {}, post_rerank(catalog), ["llm", "bm25"])
    assert paths(result) == ["opt.json", "req.json", "never.json", *expected]


def test_a_skipped_candidate_counts_towards_k(default_settings, built):
    index, catalog = built
    native.configure_runtime_defaults(0.5, 0.2, 0.003, 2, "prune_optional", "prune_all")
    # The scored list names b twice: the second copy is skipped for its
    # path and still takes the second place, so c does not come back.
    a, b, c, _ = post_rerank(catalog)["json"][:4]
    scored = {"json": [a, b, dict(b), dict(c, score=0.5)]}
    entries = by_key(catalog, "opt.json")
    result = native.mitigate_empty_optional_properties(entries, index, {}, scored, ["rerank"])
    assert result == [*entries, b]


@pytest.mark.parametrize(
    "ctx, pipeline, post, expected",
    [
        # Last stage decides; other stages leave the entries alone.
        ({}, ["rerank", "llm"], True, ["req.json"]),
        ({}, ["llm", "rerank"], True, ["opt.json", "req.json", "mcp__s__opt.json", "opt/b.json", "opt/c.json",
                                       "opt/a.json", "mcp__s__opt/m.json"]),
        ({}, ["rerank", "other"], True, ["opt.json", "req.json", "mcp__s__opt.json"]),
        ({}, [], True, ["opt.json", "req.json", "mcp__s__opt.json"]),
        ({}, ["rerank"], False, ["opt.json", "req.json", "mcp__s__opt.json"]),
        # Description policies are reinstated elsewhere; always_include is never touched.
        ({"system_policy": "prune_optional_descriptions"}, ["llm"], True, ["opt.json", "req.json"]),
        ({"system_policy": "always_include", "mcp_policy": "always_include"}, ["llm"], True,
         ["opt.json", "req.json", "mcp__s__opt.json"]),
        ({"per_tool": {"opt": "always_include"}}, ["bm25"], True,
         ["opt.json", "req.json", "mcp__s__opt.json", "mcp__s__opt/m.json"]),
    ],
)
def test_mitigation_by_stage_and_policy(default_settings, built, ctx, pipeline, post, expected):
    index, catalog = built
    entries = by_key(catalog, "opt.json", "req.json", "mcp__s__opt.json")
    scored = post_rerank(catalog) if post else None
    result = native.mitigate_empty_optional_properties(entries, index, ctx, scored, pipeline)
    assert paths(result) == expected


def test_llm_drop_removes_every_chunk_of_the_tool_and_non_objects(default_settings, built):
    index, catalog = built
    entries = [*by_key(catalog, "opt.json", "req.json", "req/o.json"), "junk", {"id": "opt"}, {"note": 1}]
    result = native.mitigate_empty_optional_properties(entries, index, {}, None, ["llm"])
    assert result == [*by_key(catalog, "req.json", "req/o.json"), {"note": 1}]
    # When nothing is dropped, non-objects stay.
    kept = [*by_key(catalog, "req.json"), "junk"]
    assert native.mitigate_empty_optional_properties(kept, index, {}, None, ["llm"]) == kept


def test_a_surviving_optional_chunk_means_no_mitigation(default_settings, built):
    index, catalog = built
    entries = by_key(catalog, "opt.json", "opt/d.json")
    assert native.mitigate_empty_optional_properties(entries, index, {}, post_rerank(catalog), ["rerank"]) == entries
    assert native.mitigate_empty_optional_properties(entries, index, {}, None, ["llm"]) == entries


def test_a_tool_that_never_had_properties_is_left_alone(default_settings, built):
    index, catalog = built
    entries = by_key(catalog, "never.json")
    for stage in ("llm", "rerank"):
        assert native.mitigate_empty_optional_properties(entries, index, {}, post_rerank(catalog), [stage]) == entries


@pytest.mark.parametrize(
    "args, error, param",
    [
        (([], {}, {}, None, "rerank"), TypeError, "pipeline"),
        (([], {}, {}, None, ["rerank", 1]), TypeError, "pipeline"),
        (([], {}, None, None, ["rerank"]), TypeError, None),
        ((b"x", {}, {}, None, []), Exception, "entries"),
        (([], {}, {}, b"x", []), Exception, "post_rerank_scored"),
    ],
)
def test_mitigation_argument_errors(args, error, param):
    with pytest.raises(error) as info:
        native.mitigate_empty_optional_properties(*args)
    assert getattr(info.value, "__notes__", None) == ([f"while processing '{param}'"] if param else None)


def recomposed(name, properties):
    return {"name": name, "description": "d", "inputSchema": {"type": "object", "properties": properties}}


@pytest.mark.parametrize(
    "ctx, tools, kept",
    [
        ({}, [recomposed("opt", {})], []),
        ({}, [recomposed("opt", {"a": {}})], ["opt"]),
        ({}, [recomposed("never", {})], ["never"]),
        ({}, [recomposed("req", {})], ["req"]),  # its root has properties
        ({"system_policy": "prune_all"}, [recomposed("opt", None)], []),
        ({"system_policy": "always_include"}, [recomposed("opt", {})], ["opt"]),
        ({"system_policy": "prune_optional_descriptions"}, [recomposed("opt", {})], ["opt"]),
        ({}, [{"name": "opt", "input_schema": {"properties": []}}], ["opt"]),
        ({}, [{"name": "opt"}], []),
        ({}, [{"name": ""}, {"inputSchema": {}}, "x"], ["", None, None]),
    ],
)
def test_drop_recomposed_tools_with_empty_properties(default_settings, built, ctx, tools, kept):
    result = native.drop_recomposed_tools_with_empty_properties(tools, built[0], ctx)
    assert [t.get("name") if isinstance(t, dict) else None for t in result] == kept


def test_direct_root_optional_chunks_for_tool(built):
    items = [chunk("t/a.json", "t"), chunk("t/a/b.json", "t"), chunk("u/a.json", "t"), chunk("t.json", "t"),
             "x", chunk("t/z.json", "t")]
    assert paths(native.direct_root_optional_chunks_for_tool(items, "t")) == ["t/a.json", "t/z.json"]
    assert native.direct_root_optional_chunks_for_tool({"json": items}, "t") == []
    with pytest.raises(TypeError):
        native.direct_root_optional_chunks_for_tool(items, None)


def test_catalog_index_forms_agree(built, native_index):
    index, catalog = built
    entries = by_key(catalog, "opt.json", "req.json")

    class Holder:
        def __init__(self):
            self.tools, self.files = index["tools"], index["files"]

    results = [native.mitigate_empty_optional_properties(entries, form, {}, None, ["llm"])
               for form in (index, native_index, Holder())]
    assert results == [results[0]] * 3 and paths(results[0]) == ["req.json"]
    assert json.loads(index["files"]["schemas/decomposed/opt.json"])["inputSchema"]["properties"] == {}
