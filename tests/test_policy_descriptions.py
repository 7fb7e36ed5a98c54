"""Description pruning: reinstating description-free chunks for the
description policies."""

import pytest

import velthorn._native as native
from policy_support import PREFIX, build, chunk, paths, tool

TOOLS = [
    tool("alpha", required=["r"], optional=["a", "b"]),
    tool("mcp__s__beta", required=["q"], optional=["x", "y"]),
    tool("gamma", optional=["g"]),
]


@pytest.fixture(scope="module")
def built():
    return build(TOOLS)


def entries_for(catalog, *keys):
    by_key = {e["file_path"].removeprefix(PREFIX): e for e in catalog["json"]}
    return [by_key[k] for k in keys]


def has_description(value):
    if isinstance(value, dict):
        return "description" in value or any(has_description(v) for v in value.values())
    if isinstance(value, list):
        return any(has_description(v) for v in value)
    return False


@pytest.mark.parametrize(
    "ctx, needs",
    [
        ({}, False),
        ({"system_policy": "prune_optional_descriptions"}, True),
        ({"mcp_policy": "prune_all_descriptions"}, True),
        ({"system_policy": "prune_all", "mcp_policy": "prune_all", "per_tool": {"x": "prune_all_descriptions"}}, True),
        ({"per_tool": {"x": "prune_all", "y": "always_include"}}, False),
    ],
)
def test_needs_description_reinstate(default_settings, ctx, needs):
    assert native.needs_description_reinstate(ctx) is needs


def test_without_description_policies_entries_come_back_unchanged(default_settings, built):
    index, catalog = built
    entries = entries_for(catalog, "alpha.json", "alpha/a.json") + ["junk"]
    assert native.append_description_reinstate_entries(entries, catalog, index, {}) == entries
    assert native.append_description_reinstate_entries("x", catalog, index, {}) == []


def test_prune_optional_descriptions_reinstates_cut_chunks_without_descriptions(default_settings, built):
    index, catalog = built
    ctx = {"system_policy": "prune_optional_descriptions", "mcp_policy": "prune_all"}
    entries = entries_for(catalog, "alpha.json", "alpha/a.json")
    result = native.append_description_reinstate_entries(entries, catalog, index, ctx)
    # gamma's root did not come through either: it is taken back with its
    # descriptions, its cut chunk without.
    assert paths(result) == ["alpha.json", "alpha/a.json", "alpha/b.json", "gamma.json", "gamma/g.json"]
    assert result[:2] == entries
    assert not has_description(result[2]["content"]) and not has_description(result[4]["content"])
    assert result[3] == entries_for(catalog, "gamma.json")[0]
    stripped = dict(entries_for(catalog, "alpha/b.json")[0])
    assert {k: v for k, v in result[2].items() if k != "content"} == {
        k: v for k, v in stripped.items() if k != "content"}


def test_surviving_chunks_are_matched_by_decomposed_key(default_settings, built):
    index, catalog = built
    ctx = {"system_policy": "prune_optional_descriptions", "per_tool": {"gamma": "prune_all"}}
    entries = entries_for(catalog, "alpha.json")
    entries.append(dict(entries_for(catalog, "alpha/b.json")[0], file_path="/srv/x/schemas/decomposed/alpha/b.json"))
    result = native.append_description_reinstate_entries(entries, catalog, index, ctx)
    assert paths(result) == ["alpha.json", "/srv/x/schemas/decomposed/alpha/b.json", "alpha/a.json"]


def test_prune_all_descriptions_without_a_root_keeps_only_a_bare_root(default_settings, built):
    index, catalog = built
    ctx = {"system_policy": "prune_all", "mcp_policy": "prune_all_descriptions"}
    entries = entries_for(catalog, "mcp__s__beta/x.json", "alpha.json", "alpha/a.json")
    result = native.append_description_reinstate_entries(entries, catalog, index, ctx)
    assert paths(result) == ["alpha.json", "alpha/a.json", "mcp__s__beta.json"]
    root = result[2]["content"]
    assert not has_description(root) and root["inputSchema"]["properties"] == {"q": {"type": "string"}}


def test_prune_all_descriptions_with_its_root_acts_like_prune_optional_descriptions(default_settings, built):
    index, catalog = built
    ctx = {"system_policy": "prune_all", "mcp_policy": "prune_all_descriptions"}
    entries = entries_for(catalog, "mcp__s__beta.json")
    result = native.append_description_reinstate_entries(entries, catalog, index, ctx)
    assert paths(result) == ["mcp__s__beta.json", "mcp__s__beta/x.json", "mcp__s__beta/y.json"]
    assert has_description(result[0]["content"]) and not has_description(result[1]["content"])


def test_tools_are_visited_in_build_catalog_order(default_settings, built):
    index, catalog = built
    ctx = {"system_policy": "prune_optional_descriptions", "mcp_policy": "prune_optional_descriptions"}
    result = native.append_description_reinstate_entries([], catalog, index, ctx)
    expected = [
        "alpha.json", "alpha/a.json", "alpha/b.json", "gamma.json", "gamma/g.json",
        "mcp__s__beta.json", "mcp__s__beta/x.json", "mcp__s__beta/y.json",
    ]
    assert paths(result) == expected
    reordered = {**catalog, "json": list(reversed(catalog["json"]))}
    result = native.append_description_reinstate_entries([], reordered, index, ctx)
    assert paths(result)[0] == "mcp__s__beta.json"


def test_strip_removes_description_keys_at_every_depth(default_settings):
    content = {
        "description": "tool",
        "inputSchema": {"properties": {
            "description": {"type": "string", "description": "a property named description"},
            "mode": {"enum": [{"description": "in an enum value"}, "plain"], "default": {"description": 1}},
        }},
    }
    build_catalog = {"json": [chunk("t.json", "t", content={}), chunk("t/d.json", "t", content=content),
                              chunk("t/s.json", "t", content="a description")]}
    ctx = {"system_policy": "prune_optional_descriptions"}
    result = native.append_description_reinstate_entries([chunk("t.json", "t")], build_catalog, None, ctx)
    assert result[1]["content"] == {"inputSchema": {"properties": {"mode": {"enum": [{}, "plain"], "default": {}}}}}
    assert result[2]["content"] == "a description"
    assert build_catalog["json"][1]["content"]["description"] == "tool"


def test_build_catalog_without_chunks(default_settings):
    ctx = {"system_policy": "prune_all_descriptions"}
    entries = [chunk("t/a.json", "t")]
    for build_catalog in ({}, {"json": "x"}, None, {"json": [chunk("t/a.json", "t")]}):
        assert native.append_description_reinstate_entries(entries, build_catalog, None, ctx) == entries


def test_order_of_conversion(default_settings):
    # ctx, then entries, then build_catalog, then the index.
    with pytest.raises(TypeError) as info:
        native.append_description_reinstate_entries(b"x", b"x", object(), None)
    assert not getattr(info.value, "__notes__", None)
    for args, param in [((b"x", b"x", object(), {}), "entries"), (([], b"x", object(), {}), "build_catalog"),
                        (([], [], object(), {}), "catalog_index")]:
        with pytest.raises(Exception) as info:
            native.append_description_reinstate_entries(*args)
        assert info.value.__notes__ == [f"while processing '{param}'"]
