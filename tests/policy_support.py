"""Shared pieces of the policy tests: small tools, their built catalogs and
hand-made chunk entries."""

import velthorn._native as native

PREFIX = "catalog/schemas/decomposed/"


def tool(name, required=(), optional=(), enums=None, description=None):
    """An Anthropic-format tool with string properties; `enums` maps a
    property to its enum values."""
    enums = enums or {}
    properties = {}
    for prop in (*required, *optional):
        schema = {"type": "string", "description": f"the {prop}"}
        if prop in enums:
            schema["enum"] = list(enums[prop])
        properties[prop] = schema
    return {
        "name": name,
        "description": description or f"Tool {name}",
        "input_schema": {"type": "object", "properties": properties, "required": list(required)},
    }


def build(tools):
    """(index dict, catalog dictionary) of the tools."""
    converted = native.anthropic_tools_to_catalog_entries(tools)
    index = native.build_catalog_index(converted["entries"], converted["enums"])
    return index, native.catalog_index_to_catalog_dict(index)


def chunk(rel, tool_id=None, score=None, content=None, **members):
    """A JSON file entry for the decomposed key PREFIX + rel."""
    entry = {"file_path": PREFIX + rel, **members}
    if tool_id is not None:
        entry["id"] = entry["name"] = tool_id
    if score is not None:
        entry["score"] = score
    if content is not None:
        entry["content"] = content
    return entry


def paths(entries):
    return [e["file_path"].removeprefix(PREFIX) for e in entries]


def scored(catalog, scores, default=0.0):
    """The catalog's json and md entries with scores by decomposed key (json)
    or content (md)."""
    json_entries = [dict(e, score=scores.get(e["file_path"].removeprefix(PREFIX), default)) for e in catalog["json"]]
    md_entries = [dict(e, score=scores.get(e["content"], default)) for e in catalog["md"]]
    return {**catalog, "json": json_entries, "md": md_entries}
