"""Reading tools files: the shapes of a file and of a tool that are
recognised, every tool left out named with its reason, and one-line errors
with the place of the fault."""

import json

import pytest

import velthorn._native as native
from velthorn.toolfile import ToolFileError, read_tools_file, tools_from_document

SCHEMA = {"type": "object", "properties": {"q": {"type": "string"}}, "required": ["q"]}
ANTHROPIC = {"name": "search", "description": "Search.", "input_schema": SCHEMA}
MCP = {"name": "mcp__docs__read", "description": "Read.", "inputSchema": SCHEMA}
OPENAI = {"type": "function", "function": {"name": "lookup", "description": "Look up.", "parameters": SCHEMA}}
ENTRY = native.prepare_tool_entry("srv", "stored", "Stored.", SCHEMA)


@pytest.mark.parametrize(
    "document, names",
    [
        ([ANTHROPIC, MCP, OPENAI], ["search", "mcp__docs__read", "lookup"]),
        ({"tools": [ANTHROPIC, OPENAI], "model": "any"}, ["search", "lookup"]),
        (ANTHROPIC, ["search"]),
        (OPENAI, ["lookup"]),
        ([ENTRY], ["stored"]),
        ([], []),
    ],
    ids=["list of three formats", "request object", "one tool", "one OpenAI tool", "catalog entry", "empty list"],
)
def test_recognised_shapes_give_tools_the_catalog_builds(document, names):
    toolset = tools_from_document(document)
    assert toolset.skipped == []
    catalog = native.build_catalog_from_tools(toolset.tools)
    assert [entry["id"] for entry in catalog["tools"]] == names
    # The schema came through: the required property is in every root chunk.
    for name in names:
        root = json.loads(catalog["files"][f"schemas/decomposed/{name}.json"])
        assert root["inputSchema"]["required"] == ["q"]


def test_every_tool_left_out_is_named_with_its_reason():
    document = [
        ANTHROPIC,
        {"description": "no name here"},
        7,
        {"name": 5},
        {"name": ""},
        {"type": "web_search"},
        {"type": "function", "function": "lookup"},
        {"name": "search", "input_schema": SCHEMA},
        {"name": "a/b"},
        {"name": ".."},
        {"name": "broken", "inputSchema": "not a schema"},
        MCP,
        {"name": "metadata"},
        {"name": "find.json"},
    ]
    toolset = tools_from_document(document)
    assert [tool["name"] for tool in toolset.tools] == ["search", "mcp__docs__read"]
    assert [str(skipped) for skipped in toolset.skipped] == [
        'tool 2 {"description": "no name here"}: has no "name"',
        "tool 3 7: is a number, not a tool object",
        'tool 4 {"name": 5}: its "name" is a number, not a string',
        'tool 5 {"name": ""}: its "name" is empty',
        'tool 6 {"type": "web_search"}: is a "web_search" tool without a "name"',
        'tool 7 {"type": "function", "function": "lookup"}: its "function" is a string, not an object',
        'tool 8 "search": the name repeats tool 1, whose definition is kept',
        'tool 9 "a/b": its "name" holds "/", which a catalog file name cannot hold',
        "tool 10 \"..\": its \"name\" '..' is not a usable file name",
        'tool 11 "broken": its "inputSchema" is a string, not a JSON Schema object',
        'tool 13 "metadata": its "name" "metadata" is taken by the catalog\'s own metadata files',
        'tool 14 "find.json": its "name" ends with ".json", which the catalog takes off a tool\'s name when it '
        'reads it back from its files',
    ]


def test_a_long_nameless_tool_is_shown_by_its_beginning():
    (skipped,) = tools_from_document([{"description": "x" * 200}]).skipped
    assert len(skipped.excerpt) == 50 and skipped.excerpt.endswith("...")


@pytest.mark.parametrize(
    "document, reason",
    [
        ({"name_of_tool": "x", "schema": {}}, "expected a list of tools, an object with a \"tools\" list, or one tool; "
                                              "found an object with the keys 'name_of_tool', 'schema'"),
        ({"tools": {"search": ANTHROPIC}}, '"tools" is an object, not a list of tools'),
        ("search", "expected a list of tools, found a string"),
        (None, "expected a list of tools, found null"),
    ],
)
def test_documents_without_a_tool_list_are_refused(document, reason):
    with pytest.raises(ToolFileError) as caught:
        tools_from_document(document, "tools.json")
    assert str(caught.value) == f"tools.json: {reason}"


@pytest.mark.parametrize(
    "content, message",
    [
        (b'[\n  {"name": "a",}\n]', 'bad.json:2:16: invalid JSON: Expecting property name enclosed in double quotes'),
        (b'[{"name": "a"}] x', "bad.json:1:17: invalid JSON: Extra data: the file goes on after its first JSON "
                               'value, but one value is expected: a list of tools, an object with a "tools" list, '
                               "or one tool"),
        (b'[\n{"name": "caf\xe9"}]', "bad.json:2:14: not UTF-8 text (byte 0xe9)"),
        (b"  \n", "bad.json: the file is empty"),
        (b'[{"name": "a", "limit": NaN}]', "bad.json: NaN is not valid JSON"),
        (b"[" * 100_000, "bad.json: nested too deeply"),
    ],
    ids=["syntax", "trailing data", "encoding", "empty", "NaN", "deep"],
)
def test_unreadable_content_gives_one_line_with_the_place(tmp_path, monkeypatch, content, message):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "bad.json").write_bytes(content)
    with pytest.raises(ToolFileError) as caught:
        read_tools_file("bad.json")
    assert str(caught.value) == message


def test_file_system_failures_name_the_path(tmp_path):
    with pytest.raises(ToolFileError, match=r"missing\.json: no such file$"):
        read_tools_file(tmp_path / "missing.json")
    with pytest.raises(ToolFileError, match=": is a directory, not a file$"):
        read_tools_file(tmp_path)


def test_a_byte_order_mark_is_accepted(tmp_path):
    path = tmp_path / "tools.json"
    path.write_bytes(b"\xef\xbb\xbf" + json.dumps([ANTHROPIC]).encode())
    assert [tool["name"] for tool in read_tools_file(path).tools] == ["search"]
