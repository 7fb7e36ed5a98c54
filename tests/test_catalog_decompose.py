"""Decomposition of input schemas into a root schema and optional-property
chunks, observed through the files of a built catalog."""

import json

import pytest

import velthorn._native as native
from conftest import configure_paths
from catalog_support import decompose

D = "schemas/decomposed/t"


def wrap(schema):
    return {"id": "t", "inputSchema": schema, "name": "t"}


CASES = [
    pytest.param(
        {"type": "object", "properties": {"a": {"type": "string"}, "b": {"type": "integer"}}},
        {"type": "object", "properties": {}},
        {
            f"{D}/a.json": wrap({"properties": {"a": {"type": "string"}}}),
            f"{D}/b.json": wrap({"properties": {"b": {"type": "integer"}}}),
        },
        id="no-required-list",
    ),
    pytest.param(
        {"properties": {"a": {"type": "string"}, "b": {}}, "required": ["a", 7]},
        {"properties": {"a": {"type": "string"}}, "required": ["a", 7]},
        {f"{D}/b.json": wrap({"properties": {"b": {}}})},
        id="non-string-required",
    ),
    pytest.param(
        {
            "properties": {"P": {"type": "object", "description": "p", "properties": {"S": {"type": "string"}}}},
            "required": ["P"],
        },
        {"properties": {"P": {"type": "object", "description": "p", "properties": {}}}, "required": ["P"]},
        {f"{D}/P/S.json": wrap({"properties": {"P": {"properties": {"S": {"type": "string"}}}}})},
        id="optional-inside-required",
    ),
    pytest.param(
        {"properties": {"o": {"type": "object", "properties": {"s": {"type": "string"}}}}},
        {"properties": {}},
        {
            f"{D}/o/s.json": wrap({"properties": {"o": {"properties": {"s": {"type": "string"}}}}}),
            f"{D}/o.json": wrap({"properties": {"o": {"type": "object", "properties": {}}}}),
        },
        id="optional-inside-optional",
    ),
    pytest.param(
        {"anyOf": [{}, {"type": "null"}, {"properties": {"x": {"type": "string"}}}]},
        {"anyOf": [{}, {"type": "null"}, {"properties": {}}]},
        {f"{D}/x.json": wrap({"anyOf": [{"properties": {"x": {"type": "string"}}}]})},
        id="anyOf-branch",
    ),
    pytest.param(
        {"items": [{"type": "string"}, {"properties": {"x": {}}}]},
        {"items": [{"type": "string"}, {"properties": {}}]},
        {f"{D}/x.json": wrap({"items": [{"properties": {"x": {}}}]})},
        id="items-array",
    ),
    pytest.param(
        {"items": {"properties": {"x": {}}}},
        {"items": {"properties": {}}},
        {f"{D}/x.json": wrap({"items": {"properties": {"x": {}}}})},
        id="items-object",
    ),
    pytest.param(
        {"additionalProperties": False, "items": True, "contains": 3, "allOf": {"x": 1}, "properties": [1]},
        {"additionalProperties": False, "items": True, "contains": 3, "allOf": {"x": 1}, "properties": [1]},
        {},
        id="non-schema-values-unchanged",
    ),
    pytest.param(
        {"properties": {"flag": True}},
        {"properties": {}},
        {f"{D}/flag.json": wrap({"properties": {"flag": True}})},
        id="boolean-property",
    ),
    pytest.param(
        {"properties": {"a/b": {}}},
        {"properties": {}},
        {f"{D}/a/b.json": wrap({"properties": {"a/b": {}}})},
        id="slash-in-name",
    ),
    pytest.param(
        {"patternProperties": {"^p": {"properties": {"y": {}}}}},
        {"patternProperties": {"^p": {"properties": {}}}},
        {f"{D}/^p/y.json": wrap({"patternProperties": {"^p": {"properties": {"y": {}}}}})},
        id="patternProperties",
    ),
    pytest.param(
        {
            "if": {"properties": {"i": {}}},
            "then": {"properties": {"th": {}}},
            "else": {"properties": {"e": {}}},
            "not": {"properties": {"n": {}}},
            "contains": {"properties": {"c": {}}},
            "propertyNames": {"properties": {"pn": {}}},
            "additionalProperties": {"properties": {"ap": {}}},
        },
        {
            "if": {"properties": {}},
            "then": {"properties": {}},
            "else": {"properties": {}},
            "not": {"properties": {}},
            "contains": {"properties": {}},
            "propertyNames": {"properties": {}},
            "additionalProperties": {"properties": {}},
        },
        {
            f"{D}/i.json": wrap({"if": {"properties": {"i": {}}}}),
            f"{D}/th.json": wrap({"then": {"properties": {"th": {}}}}),
            f"{D}/e.json": wrap({"else": {"properties": {"e": {}}}}),
            f"{D}/n.json": wrap({"not": {"properties": {"n": {}}}}),
            f"{D}/c.json": wrap({"contains": {"properties": {"c": {}}}}),
            f"{D}/pn.json": wrap({"propertyNames": {"properties": {"pn": {}}}}),
            f"{D}/ap.json": wrap({"additionalProperties": {"properties": {"ap": {}}}}),
        },
        id="single-schema-keywords",
    ),
    pytest.param(
        {"$defs": {"d": {"properties": {"x": {}}}}, "prefixItems": [{"properties": {"y": {}}}]},
        {"$defs": {"d": {"properties": {"x": {}}}}, "prefixItems": [{"properties": {"y": {}}}]},
        {},
        id="other-keywords-not-walked",
    ),
]


@pytest.mark.parametrize("schema, root, chunks", CASES)
def test_decomposition(default_settings, schema, root, chunks):
    assert decompose(schema) == (root, chunks)


def test_property_with_a_property_named_type():
    # Segments carry "type" as the keyword followed; a property called
    # "type" is only a name.
    schema = {"properties": {"type": {"properties": {"type": {}}}}, "required": ["type"]}
    root, chunks = decompose(schema)
    assert root == {"properties": {"type": {"properties": {}}}, "required": ["type"]}
    assert chunks == {f"{D}/type/type.json": wrap({"properties": {"type": {"properties": {"type": {}}}}})}


def test_chunk_key_collision_keeps_the_chunk_stored_last(default_settings):
    # Branch chunks come before the object's own properties, so the root
    # property "x" replaces the "x" of allOf branch 0 under the shared key.
    schema = {"allOf": [{"properties": {"x": {"title": "branch"}}}], "properties": {"x": {"title": "root"}}}
    _, chunks = decompose(schema)
    assert chunks == {f"{D}/x.json": wrap({"properties": {"x": {"title": "root"}}})}


def test_chunk_of_worked_example_text(default_settings):
    from catalog_support import weather_index

    files = weather_index()["files"]
    assert files["schemas/decomposed/get_weather/unit.json"] == (
        '{\n  "id": "get_weather",\n  "inputSchema": {\n    "properties": {\n      "unit": {\n'
        '        "enum": [\n          "celsius",\n          "fahrenheit"\n        ],\n'
        '        "type": "string"\n      }\n    }\n  },\n  "name": "get_weather"\n}'
    )


def test_chunk_keys_follow_configured_prefix_and_extension(default_settings):
    configure_paths(md_ext=".txt", json_ext=".js", decomposed_prefix="dec//", decomposed_root="dec")
    entry = native.prepare_tool_entry("", "t", "", {"properties": {"a": {"properties": {"b": {}}}}, "required": ["a"]})
    files = native.build_catalog_index([entry], ["v"])["files"]
    assert sorted(files) == [
        "dec//t.js",
        "dec//v.txt",
        "dec/t/a/b.js",
        "schemas/decomposed/metadata.json",
        "schemas/full/metadata.json",
        "schemas/full/t.js",
        "tools.json",
    ]
    listed = [e["file_path"] for e in json.loads(files["schemas/decomposed/metadata.json"])]
    assert listed == ["dec//t.js", "dec//v.txt"]
