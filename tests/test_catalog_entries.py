"""Catalog entries from a tool's parts and from Anthropic-format tools."""

import pytest

import velthorn._native as native


def test_prepare_tool_entry_shape():
    entry = native.prepare_tool_entry("tracker", "create_ticket", "Create a ticket.", {"type": "object"})
    assert entry == {
        "full_schema": {
            "description": "Create a ticket.",
            "id": "create_ticket",
            "inputSchema": {"type": "object"},
            "name": "create_ticket",
        },
        "id": "create_ticket",
        "server": "tracker",
        "summary": "Create a ticket.",
        "tool": "create_ticket",
    }
    assert list(entry) == ["full_schema", "id", "server", "summary", "tool"]


def test_prepare_tool_entry_accepts_empty_names():
    entry = native.prepare_tool_entry("", "", "", None)
    assert entry["id"] == entry["tool"] == entry["server"] == entry["summary"] == ""
    assert entry["full_schema"]["inputSchema"] is None


@pytest.mark.parametrize("position, param", [(0, "server_name"), (1, "name"), (2, "description")])
def test_prepare_tool_entry_refuses_non_str_texts(position, param):
    args = ["s", "n", "d", {}]
    args[position] = 5
    with pytest.raises(TypeError) as info:
        native.prepare_tool_entry(*args)
    assert f"while processing '{param}'" in getattr(info.value, "__notes__", [])


def test_long_description_is_summarised_within_60_tokens():
    description = " ".join(f"word{i}" for i in range(400))
    entry = native.prepare_tool_entry("s", "t", description, {})
    assert entry["full_schema"]["description"] == description
    assert entry["summary"].endswith("...")
    assert native.count_tokens(entry["summary"]) <= 60
    assert description.startswith(entry["summary"][:-3])


@pytest.mark.parametrize(
    "tool, schema",
    [
        ({"name": "search", "parameters": {"type": "object"}}, {"type": "object"}),
        ({"name": "search", "input_schema": None, "parameters": {"type": "object"}}, None),
        ({"name": "search", "inputSchema": [1], "parameters": {"a": 1}}, [1]),
        ({"name": "search", "input_schema": {"x": 1}, "inputSchema": {"y": 2}}, {"x": 1}),
        ({"name": "search"}, {}),
    ],
)
def test_anthropic_tool_schema_key_order(tool, schema):
    entry = native.anthropic_tool_to_catalog_entry(tool)
    assert entry["server"] == ""
    assert entry["id"] == entry["tool"] == "search"
    assert entry["full_schema"]["inputSchema"] == schema


@pytest.mark.parametrize("description", [None, 5, ["a"], {"a": "b"}])
def test_anthropic_tool_non_string_description_is_empty(description):
    entry = native.anthropic_tool_to_catalog_entry({"name": "t", "description": description})
    assert entry["summary"] == entry["full_schema"]["description"] == ""


@pytest.mark.parametrize("tool", [{"name": ""}, {"name": 5}, [1], {"description": "x"}, "search", None])
def test_anthropic_tool_without_usable_name(tool):
    assert native.anthropic_tool_to_catalog_entry(tool) is None


def test_anthropic_tools_to_catalog_entries_collects_enums_with_duplicates():
    schema = {"type": "object", "properties": {"p": {"enum": ["a", "b"]}}}
    tools = [{"name": "one", "input_schema": schema}, {"name": ""}, 7, {"name": "two", "parameters": schema}]
    result = native.anthropic_tools_to_catalog_entries(tools)
    assert list(result) == ["entries", "enums"]
    assert [e["id"] for e in result["entries"]] == ["one", "two"]
    assert result["enums"] == ["a", "b", "a", "b"]


def test_anthropic_tools_to_catalog_entries_enum_walk_order():
    # Depth first, members in key order: "a" before "b", an object's own
    # enum before the enums below it.
    schema = {
        "properties": {
            "b": {"enum": [3, None]},
            "a": {"enum": ["x"], "items": {"enum": [True]}},
        }
    }
    result = native.anthropic_tools_to_catalog_entries([{"name": "t", "input_schema": schema}])
    assert result["enums"] == ["x", True, 3, None]


@pytest.mark.parametrize("tools", [{"name": "t"}, "tools", 5, None])
def test_anthropic_tools_to_catalog_entries_non_list_is_empty(tools):
    assert native.anthropic_tools_to_catalog_entries(tools) == {"entries": [], "enums": []}
