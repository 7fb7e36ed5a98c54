"""Chunk classification: the tool of a chunk entry and its role."""

import pytest

import velthorn._native as native
from policy_support import chunk

ROOT = chunk("t.json", "t")
OPTIONAL = chunk("t/a.json", "t")
NESTED = chunk("t/a/b.json", "t")
MCP_ROOT = chunk("mcp__s__t.json", "mcp__s__t")
MCP_OPTIONAL = chunk("mcp__s__t/a.json", "mcp__s__t")

ROLES = ["root", "optional", "direct", "system_root", "mcp_root", "system_optional", "mcp_optional"]


def roles(entry):
    values = [
        native.is_decomposed_tool_root_chunk(entry),
        native.is_decomposed_optional_property_chunk(entry),
        native.is_direct_root_optional_property_chunk(entry),
        native.is_system_root_chunk(entry),
        native.is_mcp_root_chunk(entry),
        native.is_system_optional_chunk(entry),
        native.is_mcp_optional_chunk(entry),
    ]
    return {name for name, value in zip(ROLES, values) if value}


@pytest.mark.parametrize(
    "entry, expected",
    [
        (ROOT, {"root", "system_root"}),
        (OPTIONAL, {"optional", "direct", "system_optional"}),
        (NESTED, {"optional", "system_optional"}),
        (MCP_ROOT, {"root", "mcp_root"}),
        (MCP_OPTIONAL, {"optional", "direct", "mcp_optional"}),
        # The family comes from id/name, the role from the path.
        (chunk("mcp__s__t.json"), {"root", "system_root"}),
        (dict(ROOT, id="mcp__other"), {"root", "mcp_root"}),
        # Paths without a decomposed key, or empty, have no role.
        ({"file_path": "schemas/full/t.json", "id": "t"}, set()),
        ({"file_path": "", "id": "t"}, set()),
        ({"id": "t"}, set()),
        ("catalog/schemas/decomposed/t.json", set()),
        # Spelled differently, still a key.
        ({"file_path": "/abs/x/./schemas//decomposed/t/a.json"}, {"optional", "direct", "system_optional"}),
        # A non-JSON file in the tool's directory is an optional chunk but not a direct one.
        (chunk("t/a.md"), {"optional", "system_optional"}),
    ],
)
def test_chunk_roles(entry, expected):
    assert roles(entry) == expected


def test_roles_follow_the_path_settings(default_settings):
    native.configure_path_constants(".md", ".jsn", "schemas/decomposed/", "schemas/decomposed", "catalog", "catalog",
                                    (False, True))
    assert roles(chunk("t/a.jsn")) == {"optional", "direct", "system_optional"}
    assert roles(chunk("t/a.json")) == {"optional", "system_optional"}
    assert native.root_tool_id_from_chunk(chunk("t.jsn")) == "t"


@pytest.mark.parametrize(
    "entry, tool_id, root_tool_id, system",
    [
        ({"id": None, "name": "n"}, "null", "null", True),
        ({"name": "mcp__x"}, "mcp__x", "mcp__x", False),
        ({"id": 7}, "7", "7", True),
        ({}, "", "", True),
        ("mcp__x", "", "", True),
        # A decomposed path names its tool, whatever the id says.
        (chunk("real/a/b.json", "other"), "other", "real", True),
        (chunk("mcp__s__t.json", "other"), "other", "mcp__s__t", True),
        ({"file_path": "", "id": "mcp__i"}, "mcp__i", "mcp__i", False),
    ],
)
def test_chunk_tool_ids(entry, tool_id, root_tool_id, system):
    assert native.chunk_tool_id(entry) == tool_id
    assert native.root_tool_id_from_chunk(entry) == root_tool_id
    assert native.is_system_chunk(entry) is system
    assert native.is_non_system_chunk(entry) is not system


@pytest.mark.parametrize(
    "content, empty",
    [
        ({"inputSchema": {"properties": {"a": {}}}}, False),
        ({"inputSchema": {"properties": []}}, False),
        ({"inputSchema": {"properties": "x"}}, False),
        ({"input_schema": {"properties": {"a": {}}}}, False),
        ({"inputSchema": {"properties": {}}}, True),
        ({"inputSchema": {"properties": None}}, True),
        ({"inputSchema": {}}, True),
        ({"inputSchema": []}, True),
        # "inputSchema" decides whenever it exists.
        ({"inputSchema": 5, "input_schema": {"properties": {"a": {}}}}, True),
        ({}, True),
        ("text", True),
        (None, True),
    ],
)
def test_root_chunk_properties_empty(content, empty):
    assert native.root_chunk_properties_empty(chunk("t.json", content=content)) is empty
    # Only root chunks can be empty.
    assert native.root_chunk_properties_empty(chunk("t/a.json", content=content)) is False


def test_root_chunk_without_content_is_empty():
    assert native.root_chunk_properties_empty(chunk("t.json")) is True


def test_classify_optional_chunks_batch():
    items = [ROOT, OPTIONAL, MCP_OPTIONAL, "x", NESTED]
    assert native.classify_optional_chunks_batch(items) == {
        "mcp": [False, False, True, False, False],
        "system": [False, True, False, False, True],
    }
    assert list(native.classify_optional_chunks_batch(items)) == ["mcp", "system"]
    assert native.classify_optional_chunks_batch({"json": items}) == {"mcp": [], "system": []}


def test_file_path_texts_of_other_types():
    # A number path has no decomposed key; the entry has no role.
    assert roles({"file_path": 5}) == set()
    assert native.root_tool_id_from_chunk({"file_path": 5, "id": "x"}) == "x"
