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


# Deep and long-named schemas. Every chunk repeats the skeleton, tool id and
# names above its property, so chunks are cut only down to 24 steps from the
# root and while the tool id and the names on the way take at most 1024
# bytes; below that, optional properties stay inline in their enclosing
# chunk, and recomposition stays lossless.

@pytest.fixture
def deep_recursion():
    """Deep schemas need more than the interpreter's default recursion limit
    (here and in the json module)."""
    import sys

    previous = sys.getrecursionlimit()
    sys.setrecursionlimit(10_000)
    yield
    sys.setrecursionlimit(previous)


def chain(depth, leaf=None, name="p"):
    """`depth` nested optional properties, the innermost holding `leaf`."""
    schema = leaf if leaf is not None else {"type": "string"}
    for _ in range(depth):
        schema = {"type": "object", "properties": {name: schema}}
    return schema


def merge(base, chunk):
    """Deep merge of a chunk's skeleton into a schema (objects only)."""
    out = dict(base)
    for key, value in chunk.items():
        out[key] = merge(out[key], value) if isinstance(value, dict) and isinstance(out.get(key), dict) else value
    return out


def recompose(root, chunks):
    schema = root
    for content in chunks.values():
        schema = merge(schema, content["inputSchema"])
    return schema


@pytest.mark.parametrize(
    "depth, chunked",
    [
        (16, 16),   # realistic depths: one chunk per optional property, as ever
        (24, 24),   # the deepest property that gets a chunk of its own
        (25, 24),   # one step deeper: inline in the chunk above it
        (1_400, 24),
    ],
)
def test_optional_properties_get_chunks_down_to_24_steps(default_settings, deep_recursion, depth, chunked):
    schema = chain(depth)
    root, chunks = decompose(schema)
    assert root == {"type": "object", "properties": {}}
    assert sorted(chunks) == sorted(f"{D}/" + "/".join(["p"] * n) + ".json" for n in range(1, chunked + 1))
    deepest = chunks[f"{D}/" + "/".join(["p"] * chunked) + ".json"]["inputSchema"]
    for _ in range(chunked):
        deepest = deepest["properties"]["p"]
    # The deepest chunk holds everything below it, untouched.
    assert deepest == (chain(depth - chunked) if depth > chunked else {"type": "string"})
    assert recompose(root, chunks) == schema


def test_every_kind_of_step_counts_towards_the_depth(default_settings):
    # 12 properties, each reached through "items" and an "anyOf" branch:
    # 36 steps down to the innermost property.
    schema = {"type": "string"}
    for _ in range(12):
        schema = {"anyOf": [{"items": {"properties": {"p": schema}}}]}
    _, chunks = decompose(schema)
    assert sorted(len(key.split("/")) - 3 for key in chunks) == [1, 2, 3, 4, 5, 6, 7, 8]


@pytest.mark.parametrize(
    "tool_len, name_len, chunked",
    [
        (1000, 24, True),    # tool id and names: 1024 bytes, at the limit
        (1000, 25, False),
        (2000, 1, False),    # a tool id this long: no chunks at all
    ],
)
def test_chunks_repeat_at_most_1024_bytes_of_tool_id_and_names(default_settings, tool_len, name_len, chunked):
    tool_id = "t" * tool_len
    schema = {"properties": {"n" * name_len: {"type": "string"}, "short": {"type": "integer"}}}
    root, chunks = decompose(schema, tool_id)
    prefix = f"schemas/decomposed/{tool_id}/"
    assert (prefix + "n" * name_len + ".json" in chunks) is chunked
    assert (prefix + "short.json" in chunks) is (tool_len + 5 <= 1024)
    assert recompose(root, chunks) == schema


def catalog_bytes(tool):
    files = native.build_catalog_from_tools([tool])["files"]
    return sum(len(key.encode()) + len(text.encode()) for key, text in files.items())


def definition_bytes(tool):
    return len(json.dumps(tool, separators=(",", ":"), ensure_ascii=False).encode())


def wide(depth, children, name="p", child="c"):
    """`children` optional leaves below `depth` nested optional objects."""
    leaves = {f"{child}{i}": {} for i in range(children)}
    return chain(depth, {"type": "object", "properties": leaves}, name)


@pytest.mark.parametrize(
    "schema, tool_id",
    [
        pytest.param(chain(800), "t", id="800-nested-optional-objects"),
        pytest.param(chain(1_490), "t", id="nested-optional-objects-as-deep-as-accepted"),
        pytest.param(wide(22, 2_000), "t", id="many-leaves-at-the-depth-limit"),
        pytest.param(wide(22, 300, name="n" * 40), "t", id="long-names-above-many-leaves"),
        pytest.param(wide(0, 2_000), "t" * 1000, id="long-tool-id-many-leaves"),
        pytest.param(wide(1, 3_000, child=""), "t", id="tiny-leaves"),
    ],
)
def test_a_catalog_grows_at_most_linearly_with_its_definition(default_settings, deep_recursion, schema, tool_id):
    # The issue's example: 800 nested optional objects (16 KB) made 178 MB of
    # files. Now every tool's catalog is bounded by a fixed multiple of its
    # definition (the ratio the worst of these shapes reaches, with room).
    tool = {"name": tool_id, "description": "d", "input_schema": schema}
    assert catalog_bytes(tool) <= BOUND * definition_bytes(tool)


BOUND = 1_500
