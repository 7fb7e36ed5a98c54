"""The tool forms: each is recognised, catalogued from its own schema member
and restored in its own form, whatever else it carries."""

import pytest

from velthorn.formats import ToolFormat, detect_format, restore, to_catalog_tool

SCHEMA = {"type": "object", "properties": {"a": {"type": "string"}}}
PRUNED = {"name": "t", "description": "short", "inputSchema": {"type": "object", "properties": {}}}

FORMS = [
    ({"name": "t", "description": "d", "input_schema": SCHEMA, "cache_control": {"type": "ephemeral"}},
     ToolFormat.ANTHROPIC),
    ({"name": "t", "description": "d", "inputSchema": SCHEMA, "annotations": {"readOnlyHint": True}}, ToolFormat.MCP),
    ({"type": "function", "function": {"name": "t", "description": "d", "parameters": SCHEMA, "strict": True}},
     ToolFormat.OPENAI_FUNCTION),
    ({"type": "function", "name": "t", "description": "d", "parameters": SCHEMA}, ToolFormat.OPENAI_FLAT),
    ({"name": "t", "parameters": SCHEMA}, ToolFormat.OPENAI_FLAT),
]


@pytest.mark.parametrize("tool, form", FORMS)
def test_each_form_round_trips(tool, form):
    assert detect_format(tool) is form
    catalogued = to_catalog_tool(tool)
    assert catalogued["name"] == "t" and catalogued["input_schema"] == SCHEMA
    back = restore(tool, PRUNED)
    assert detect_format(back) is form
    definition = back["function"] if form is ToolFormat.OPENAI_FUNCTION else back
    assert definition[form.schema_key] == PRUNED["inputSchema"] and definition["description"] == "short"
    # Everything else is kept, and the tool given is not changed.
    assert {k for k in back if k not in ("description", form.schema_key)} == \
        {k for k in tool if k not in ("description", form.schema_key)}
    assert (tool.get("function") or tool).get(form.schema_key) == SCHEMA


def test_the_catalog_reads_the_first_schema_member_and_so_does_restore():
    tool = {"name": "t", "parameters": {"x": 1}, "input_schema": SCHEMA}
    assert detect_format(tool) is ToolFormat.ANTHROPIC
    assert restore(tool, PRUNED)["parameters"] == {"x": 1}


@pytest.mark.parametrize("tool, pruned, expected", [
    # A description the recomposition dropped (description policies) goes.
    ({"name": "t", "description": "d", "input_schema": SCHEMA}, {"name": "t", "inputSchema": {}},
     {"name": "t", "input_schema": {}}),
    # A tool without description does not gain an empty one.
    ({"name": "t", "input_schema": SCHEMA}, {"name": "t", "description": "", "inputSchema": {}},
     {"name": "t", "input_schema": {}}),
    # A tool without schema gets none.
    ({"name": "t", "description": "d"}, {"name": "t", "description": "d", "inputSchema": {}},
     {"name": "t", "description": "d"}),
])
def test_restore_keeps_what_the_tool_had(tool, pruned, expected):
    assert restore(tool, pruned) == expected
