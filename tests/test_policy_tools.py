"""Tool classification, pass-through, stashing, the order-preserving merge
and the required enum values."""

import pytest

import velthorn._native as native

SYSTEM = {"name": "bash", "description": "Run a command", "input_schema": {"type": "object"}}
MCP = {"name": "mcp__git__log", "input_schema": {"type": "object"}}
NAMELESS = {"description": "no name"}


@pytest.mark.parametrize(
    "value, is_system, is_mcp",
    [
        (SYSTEM, True, False),
        (MCP, False, True),
        (NAMELESS, True, False),
        ({"name": "mcp__"}, False, True),
        ({"name": "mcp_x"}, True, False),
        ({"name": None}, True, False),  # the text "null"
        ({"name": ["mcp__x"]}, True, False),  # the text '["mcp__x"]'
        ("mcp__x", False, False),
        ([MCP], False, False),
        (None, False, False),
    ],
)
def test_tool_family(value, is_system, is_mcp):
    assert native.anthropic_tool_is_system(value) is is_system
    assert native.anthropic_tool_is_mcp(value) is is_mcp


@pytest.mark.parametrize("tool_id, mcp", [("mcp__a", True), ("mcp__", True), ("mcp_a", False), ("", False), ("x", False)])
def test_tool_id_family(tool_id, mcp):
    assert native.is_non_system_tool_id(tool_id) is mcp
    assert native.is_system_tool_id(tool_id) is not mcp


CONTEXTS = {
    "defaults": {},
    "all_included": {"system_policy": "always_include", "mcp_policy": "always_include"},
    "system_included": {"system_policy": "always_include", "mcp_policy": "prune_optional_descriptions"},
    "mcp_included": {"system_policy": "prune_all", "mcp_policy": "always_include"},
    "override_only": {"system_policy": "prune_all", "mcp_policy": "always_include", "per_tool": {"x": "prune_optional"}},
}


@pytest.mark.parametrize(
    "name, full, system, mcp, pruned, partition",
    [
        ("defaults", False, False, False, True, True),
        ("all_included", True, True, True, False, False),
        ("system_included", False, True, False, True, True),
        ("mcp_included", False, False, True, True, False),
        ("override_only", False, False, True, True, False),
    ],
)
def test_family_predicates_read_only_the_family_policies(default_settings, name, full, system, mcp, pruned, partition):
    ctx = CONTEXTS[name]
    assert native.full_pass_through(ctx) is full
    assert native.system_tools_pass_through(ctx) is system
    assert native.mcp_tools_pass_through(ctx) is mcp
    assert native.needs_pruned_recompose(ctx) is pruned
    assert native.needs_partition(ctx) is partition


def test_per_tool_pass_through(default_settings):
    ctx = {"system_policy": "always_include", "per_tool": {"keep": "prune_all", "mcp__x": "always_include"}}
    assert native.tool_pass_through(ctx, "bash") is True
    assert native.tool_pass_through(ctx, "keep") is False
    assert native.batch_tool_pass_through(ctx, ["bash", 1, "mcp__x", None, "mcp__y", "keep"]) == [
        True, True, False, False]
    assert native.batch_tool_pass_through(ctx, "bash") == []


@pytest.mark.parametrize(
    "tools, expected",
    [
        ([], True),
        ([NAMELESS, {"name": ""}, "bash", 5], True),
        ([SYSTEM], True),
        ([SYSTEM, MCP], False),
        ({"name": "mcp__x"}, True),  # not a list: no tools
    ],
)
def test_request_pass_through(default_settings, tools, expected):
    ctx = {"system_policy": "always_include", "mcp_policy": "prune_all"}
    assert native.request_pass_through(ctx, tools) is expected


def test_catalog_selection_keeps_what_must_be_decomposed(default_settings):
    ctx = {"system_policy": "always_include", "mcp_policy": "prune_all", "per_tool": {"special": "prune_optional"}}
    tools = [SYSTEM, MCP, NAMELESS, {"name": ""}, "text", {"name": "special"}]
    assert native.tools_for_catalog(ctx, tools) == [MCP, NAMELESS, {"name": ""}, "text", {"name": "special"}]
    entries = [{"id": "bash"}, {"id": "mcp__git__log", "x": 1}, {"name": "bash"}, {"id": ""}, 3]
    assert native.entries_for_policy(ctx, entries) == [{"id": "mcp__git__log", "x": 1}, {"name": "bash"}, {"id": ""}, 3]
    everything = {"system_policy": "always_include", "mcp_policy": "always_include"}
    assert native.tools_for_catalog(everything, [{"name": ""}, SYSTEM]) == [{"name": ""}]
    assert native.tools_for_catalog(ctx, {"name": "x"}) == []


def test_split_and_stash_keep_order_and_whole_tools():
    tools = ["text", MCP, SYSTEM, NAMELESS, {"name": "mcp__b"}]
    others, system = native.split_anthropic_tools(tools)
    assert others == ["text", MCP, {"name": "mcp__b"}]
    assert system == [SYSTEM, NAMELESS]
    assert native.stash_system_tools(tools) == [SYSTEM, NAMELESS]
    assert native.stash_mcp_tools(tools) == [MCP, {"name": "mcp__b"}]
    assert native.split_anthropic_tools(5) == ([], [])


def test_restore_returns_an_independent_copy():
    stash = [{"name": "a", "input_schema": {"properties": {"x": {}}}}]
    for restore in (native.restore_system_tools, native.restore_mcp_tools):
        restored = restore(stash)
        assert restored == stash
        restored[0]["input_schema"]["properties"]["y"] = 1
        assert stash[0]["input_schema"]["properties"] == {"x": {}}
        assert restore("not a list") == []


def test_merge_preserves_request_order():
    original = [{"name": "a"}, {"name": "b"}, "x", {"name": ""}, {"description": "d"}, {"name": "c"}, {"name": "a"}]
    pruned = {"a": {"name": "a", "pruned": True}, "b": {"name": "b", "pruned": True}}
    stashed = {"b": {"name": "b", "stashed": True}, "z": {"name": "z"}}
    assert native.merge_tools_preserving_order(original, pruned, stashed) == [
        {"name": "a", "pruned": True}, {"name": "b", "stashed": True}, {"name": "a", "pruned": True}]
    assert native.merge_tools_preserving_order(original, pruned, {}) == [
        {"name": "a", "pruned": True}, {"name": "b", "pruned": True}, {"name": "a", "pruned": True}]
    # Values are emitted whatever their type; names are compared as texts.
    assert native.merge_tools_preserving_order([{"name": 1}], {"1": "one"}, {}) == ["one"]


@pytest.mark.parametrize(
    "args, param",
    [
        (([], [], {}), "pruned_by_name"),
        (([], {}, None), "stashed_by_name"),
        # The two dicts are checked before `original` is converted.
        ((b"x", {}, 5), "stashed_by_name"),
        (([], {1: {}}, {}), "pruned_by_name"),
    ],
)
def test_merge_needs_dicts(args, param):
    with pytest.raises(TypeError) as info:
        native.merge_tools_preserving_order(*args)
    assert info.value.__notes__ == [f"while processing '{param}'"]


def test_required_enum_values():
    data = {
        "system_required_enum_values": ["a", 1, "1", True, None, "a"],
        "mcp_required_enum_values": "not a list",
        "required_enum_values_by_tool": {"t1": ["x", "x", 2.5], "t2": "y", "t3": []},
    }
    assert sorted(native.system_required_enum_values(data)) == ["1", "a", "null", "true"]
    assert native.mcp_required_enum_values(data) == []
    by_tool = native.required_enum_values_by_tool(data)
    assert {k: sorted(v) for k, v in by_tool.items()} == {"t1": ["2.5", "x"], "t3": []}
    for function in (native.system_required_enum_values, native.required_enum_values_by_tool):
        assert not function([1, 2])
