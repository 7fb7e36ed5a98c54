"""Partition of a catalog dictionary into the processed and the pinned part,
and the merge back."""

import copy
import threading

import pytest

import velthorn._native as native
from policy_support import PREFIX, build, chunk, paths, tool

TOOLS = [
    tool("sys_a", required=["mode"], optional=["b"], enums={"mode": ["x", "y"], "b": ["y", "z"]}),
    tool("sys_b", required=["kind"], enums={"kind": ["w", "y"]}),
    tool("mcp__s__c", required=["q"], optional=["o"], enums={"q": ["v"]}),
]


@pytest.fixture(scope="module")
def catalog():
    return build(TOOLS)[1]


@pytest.mark.parametrize("ctx", [{}, {"system_policy": "prune_optional_descriptions"}])
def test_system_roots_are_pinned_with_their_enum_values(default_settings, catalog, ctx):
    data = {**catalog, "version": 2, "mcp_required_enum_values": ["stale"]}
    processed, pinned = native.partition_catalog(data, ctx)
    assert list(pinned) == ["json", "mcp_required_enum_values", "md", "required_enum_values_by_tool",
                            "system_required_enum_values"]
    assert paths(pinned["json"]) == ["sys_a.json", "sys_b.json"]
    assert [e["content"] for e in pinned["md"]] == ["w", "x", "y"]
    assert pinned["system_required_enum_values"] == ["w", "x", "y"]
    assert pinned["mcp_required_enum_values"] == []
    assert pinned["required_enum_values_by_tool"] == {"sys_a": ["x", "y"], "sys_b": ["w", "y"]}
    assert paths(processed["json"]) == ["mcp__s__c.json", "mcp__s__c/o.json", "sys_a/b.json"]
    assert [e["content"] for e in processed["md"]] == ["v", "z"]
    # Other members go to the processed part only; reserved names are not carried.
    assert processed["version"] == 2 and processed["tools"] == catalog["tools"]
    assert "mcp_required_enum_values" not in processed and "version" not in pinned


def test_forced_kind_decides_the_family_of_pinned_values(default_settings, catalog):
    ctx = {"system_policy": "prune_optional_descriptions", "mcp_policy": "prune_optional", "tool_kind": "mcp"}
    processed, pinned = native.partition_catalog(catalog, ctx)
    assert paths(pinned["json"]) == ["mcp__s__c.json", "sys_a.json", "sys_b.json"]
    assert pinned["mcp_required_enum_values"] == ["v", "w", "x", "y"]
    assert pinned["system_required_enum_values"] == []
    assert paths(processed["json"]) == ["mcp__s__c/o.json", "sys_a/b.json"]


def test_per_tool_overrides_pin_without_changing_the_family(default_settings, catalog):
    ctx = {"system_policy": "prune_all", "mcp_policy": "always_include", "per_tool": {"mcp__s__c": "prune_optional"}}
    processed, pinned = native.partition_catalog(catalog, ctx)
    assert paths(pinned["json"]) == ["mcp__s__c.json"]
    assert pinned["required_enum_values_by_tool"] == {"mcp__s__c": ["v"]}
    assert pinned["mcp_required_enum_values"] == ["v"]
    assert [e["content"] for e in pinned["md"]] == ["v"]


def test_nothing_to_partition_returns_the_data_and_an_empty_pinned_part(default_settings, catalog):
    ctx = {"system_policy": "prune_all", "mcp_policy": "prune_all"}
    data = {**catalog, "json": [*catalog["json"], "junk"], "system_required_enum_values": [1]}
    assert native.partition_catalog(data, ctx) == (data, {})
    assert native.partition_catalog("anything", ctx) == ("anything", {})


def test_odd_entries(default_settings):
    data = {
        "json": [
            "junk",
            chunk("t.json", "t"),  # no content: no enum values, still a member
            chunk("u.json", "u", content={"inputSchema": {"properties": {"p": {"enum": [1, "1", None, 2.0]}}}}),
            {"no": "path"},
        ],
        "md": [5, {"content": 1}, {"content": "null"}, {"content": "2.0"}, {"id": "no content"}, {"content": "3"}],
    }
    processed, pinned = native.partition_catalog(data, {})
    assert paths(pinned["json"]) == ["t.json", "u.json"]
    assert pinned["required_enum_values_by_tool"] == {"t": [], "u": ["1", "2.0", "null"]}
    assert pinned["md"] == [{"content": 1}, {"content": "null"}, {"content": "2.0"}]
    assert processed == {"json": [{"no": "path"}], "md": [{"id": "no content"}, {"content": "3"}]}


def test_md_entries_stay_processed_without_collected_values(default_settings):
    data = {"json": [chunk("t.json", "t")], "md": [{"content": ""}, {"content": "a"}]}
    processed, pinned = native.partition_catalog(data, {})
    assert pinned["md"] == [] and processed["md"] == data["md"]


def test_partition_then_merge_moves_pinned_entries_to_the_ends(default_settings, catalog):
    processed, pinned = native.partition_catalog(catalog, {})
    merged = native.merge_catalog(processed, pinned)
    assert paths(merged["json"]) == ["mcp__s__c.json", "mcp__s__c/o.json", "sys_a/b.json", "sys_a.json", "sys_b.json"]
    assert sorted(map(str, merged["json"])) == sorted(map(str, catalog["json"]))
    assert [e["content"] for e in merged["md"]] == ["v", "z", "w", "x", "y"]
    assert merged["system_required_enum_values"] == ["w", "x", "y"]
    assert merged["tools"] == catalog["tools"]


@pytest.mark.parametrize(
    "processed, pinned, expected",
    [
        ({"md": []}, {"json": [1], "md": [2]}, {"json": [1], "md": [2]}),
        ({"json": "keep"}, {"json": [1]}, {"json": "keep"}),
        ({"json": [0]}, {"json": "not a list", "mcp_required_enum_values": 7},
         {"json": [0], "mcp_required_enum_values": 7}),
        ({"required_enum_values_by_tool": {"a": []}}, {"required_enum_values_by_tool": None},
         {"required_enum_values_by_tool": None}),
        ([1], {"json": [2]}, [1]),
        ({"json": [0]}, "pinned", {"json": [0]}),
    ],
)
def test_merge_catalog(processed, pinned, expected):
    before = copy.deepcopy(processed)
    assert native.merge_catalog(processed, pinned) == expected
    assert processed == before


@pytest.mark.parametrize(
    "ctx, partition, pruned",
    [
        ({}, True, True),
        ({"system_policy": "always_include", "mcp_policy": "always_include"}, False, False),
        ({"system_policy": "always_include", "mcp_policy": "always_include", "per_tool": {"sys_b": "prune_optional"}},
         True, True),
        ({"system_policy": "always_include", "mcp_policy": "always_include", "per_tool": {"sys_b": "prune_all"}},
         False, True),
        # An override for a tool that is not in the catalog changes nothing.
        ({"system_policy": "always_include", "mcp_policy": "always_include", "per_tool": {"other": "prune_all"}},
         False, False),
        ({"system_policy": "prune_all", "mcp_policy": "always_include"}, False, True),
    ],
)
def test_catalog_needs(default_settings, catalog, ctx, partition, pruned):
    assert native.catalog_needs_partition(catalog, ctx) is partition
    assert native.catalog_needs_pruned_recompose(catalog, ctx) is pruned


def test_catalog_needs_without_a_json_list(default_settings):
    ctx = {"system_policy": "always_include", "mcp_policy": "always_include", "per_tool": {"t": "prune_optional"}}
    assert native.catalog_needs_partition({"json": "x"}, ctx) is False
    assert native.catalog_needs_pruned_recompose(None, ctx) is False
    assert native.catalog_needs_partition(None, {}) is True


def test_data_is_converted_before_ctx():
    with pytest.raises(Exception, match="byte array") as info:
        native.partition_catalog(b"x", None)
    assert info.value.__notes__ == ["while processing 'data'"]
    with pytest.raises(TypeError) as info:
        native.merge_catalog({}, {1: 2})
    assert info.value.__notes__ == ["while processing 'pinned'"]


def test_partition_runs_in_parallel_threads(default_settings):
    tools = [tool(f"t{i}", required=["r"], optional=["o"], enums={"r": [f"v{i}"]}) for i in range(200)]
    catalog = build(tools)[1]
    expected = native.partition_catalog(catalog, {})
    results = []

    def work():
        results.append(native.partition_catalog(catalog, {}))

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [expected] * 4
    assert len(expected[1]["json"]) == 200 and expected[1]["json"][0]["file_path"] == PREFIX + "t0.json"
