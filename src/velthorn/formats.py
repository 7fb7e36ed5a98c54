"""The tool formats a request may carry, and the way between each of them and
the one form the catalog is built from.

Four forms are recognised, by the member that holds the input schema:

- ``ToolFormat.ANTHROPIC``: ``{"name", "description", "input_schema"}``;
- ``ToolFormat.MCP``: ``{"name", "description", "inputSchema", ...}``;
- ``ToolFormat.OPENAI_FUNCTION``: ``{"type": "function", "function":
  {"name", "description", "parameters"}}``;
- ``ToolFormat.OPENAI_FLAT``: ``{"type": "function", "name", "description",
  "parameters"}`` (the flat form; "type" may be absent).

A tool without any schema member counts as Anthropic. Every part of the
package that reads a tool (the pipeline's checks, the command line's tools
files, the catalog) recognises its form here, so all of them accept the
same tools. Pruning changes only
the description and the schema of a tool; ``restore`` puts them back into a
copy of the tool as it was given, so every other member ("cache_control",
"strict", "annotations", ...) and the tool's form stay as they were.
"""

from __future__ import annotations

import enum
from collections.abc import Mapping
from typing import Any

__all__ = ["ToolFormat", "detect_format", "schema_member", "tool_definition", "tool_name", "to_catalog_tool",
           "catalog_tool_in", "restore", "sent_form"]


class ToolFormat(enum.Enum):
    """The form of one tool definition; the value names its schema member."""

    ANTHROPIC = "input_schema"
    MCP = "inputSchema"
    OPENAI_FUNCTION = "function.parameters"
    OPENAI_FLAT = "parameters"

    @property
    def schema_key(self) -> str:
        """The member of the definition that holds the input schema."""
        return _SCHEMA_KEY[self]


_SCHEMA_KEY = {form: form.value.rpartition(".")[2] for form in ToolFormat}


# The catalog reads the first of these members that is present, whatever
# its value; detection follows the same order so that a tool is restored
# through the member it was catalogued from.
_SCHEMA_FORMS = (ToolFormat.ANTHROPIC, ToolFormat.MCP, ToolFormat.OPENAI_FLAT)
_SCHEMA_KEYS = tuple(_SCHEMA_KEY[form] for form in _SCHEMA_FORMS)


def _is_nested_function(tool: Mapping[str, Any]) -> bool:
    return "name" not in tool and isinstance(tool.get("function"), Mapping)


def tool_definition(tool: Mapping[str, Any]) -> Mapping[str, Any]:
    """The mapping that holds the tool's name, description and schema: the
    inner "function" object of the nested OpenAI form, else the tool."""
    return tool["function"] if _is_nested_function(tool) else tool


def detect_format(tool: Mapping[str, Any]) -> ToolFormat:
    """The form of a tool definition (a mapping). The nested OpenAI form is
    recognised by a "function" object and no top-level "name"."""
    if _is_nested_function(tool):
        return ToolFormat.OPENAI_FUNCTION
    for form, key in zip(_SCHEMA_FORMS, _SCHEMA_KEYS):
        if key in tool:
            return form
    return ToolFormat.ANTHROPIC


def schema_member(tool: Mapping[str, Any]) -> str | None:
    """The member of the tool's definition (``tool_definition``) that its
    input schema is catalogued from, or None when it has none. Any other
    schema-like member the definition carries goes along untouched."""
    key = _SCHEMA_KEY[detect_format(tool)]
    return key if key in tool_definition(tool) else None


def tool_name(tool: Any) -> str | None:
    """The tool's name when it is a non-empty str, else None."""
    if not isinstance(tool, Mapping):
        return None
    name = tool_definition(tool).get("name")
    return name if isinstance(name, str) and name else None


def to_catalog_tool(tool: Mapping[str, Any]) -> dict[str, Any]:
    """The tool in the form the catalog is built from: its name, its
    description (when it is a str) and its schema under "input_schema"
    (when the tool has one)."""
    return catalog_tool_in(tool, sent_form(tool))


def catalog_tool_in(tool: Mapping[str, Any], form: tuple[str | None, str]) -> dict[str, Any]:
    """``to_catalog_tool`` of a tool whose ``sent_form`` is `form`."""
    member, key = form
    definition = tool if member is None else tool[member]
    out: dict[str, Any] = {"name": definition.get("name")}
    description = definition.get("description")
    if isinstance(description, str):
        out["description"] = description
    if key in definition:
        out["input_schema"] = definition[key]
    return out


def sent_form(tool: Mapping[str, Any]) -> tuple[str | None, str]:
    """Where ``restore`` writes into a copy of `tool`: the member that holds
    its definition (None: the tool itself) and the definition's schema
    member. The engine restores the tools it sends by this pair, so it
    follows the same rules without knowing the forms."""
    form = detect_format(tool)
    return ("function" if form is ToolFormat.OPENAI_FUNCTION else None), _SCHEMA_KEY[form]


def restore(original: Mapping[str, Any], pruned: Mapping[str, Any]) -> dict[str, Any]:
    """A copy of `original` with the description and the schema of the
    recomposed tool `pruned` (which carries them as "description" and
    "inputSchema"). A description the recomposition removed is removed; a
    tool given without a schema gets none."""
    member, key = sent_form(original)
    out = dict(original)
    definition = out
    if member is not None:
        definition = out[member] = dict(original[member])
    if key in definition and "inputSchema" in pruned:
        definition[key] = pruned["inputSchema"]
    if "description" not in pruned:
        definition.pop("description", None)
    elif pruned["description"] != "" or isinstance(definition.get("description"), str):
        # The catalog reads a missing or non-text description as "": such a
        # tool keeps what it had.
        definition["description"] = pruned["description"]
    return out
