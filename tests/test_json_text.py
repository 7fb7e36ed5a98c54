"""The compact and pretty JSON texts: number formats, escaping, layout.

Catalog files expose both forms: an enum value names its Markdown file by
its compact text, and a full schema file holds the pretty form."""

import pytest

import velthorn._native as native


def enum_file_stem(value):
    files = native.build_catalog_index([], [value])["files"]
    [key] = [k for k in files if k.endswith(".md")]
    return key[len("schemas/decomposed/"):-len(".md")]


def pretty(value):
    return native.build_catalog_index([{"id": "t", "full_schema": value}], [])["files"]["schemas/full/t.json"]


@pytest.mark.parametrize(
    "value, text",
    [
        (1e16, "1e+16"),
        (1e15, "1000000000000000.0"),
        (0.000001, "1e-6"),
        (0.00001, "0.00001"),
        (1.0, "1.0"),
        (100.0, "100.0"),
        (0.0, "0.0"),
        (-0.0, "-0.0"),
        (1.5e-7, "1.5e-7"),
        (2.5e300, "2.5e+300"),
        (-1.25e-5, "-0.0000125"),
        (123.456, "123.456"),
        (0.1 + 0.2, "0.30000000000000004"),
        (5e-324, "5e-324"),
        (1.7976931348623157e308, "1.7976931348623157e+308"),
        (12345678901234567.0, "1.2345678901234568e+16"),
        (2**64 - 1, "18446744073709551615"),
        (-(2**63), "-9223372036854775808"),
        (True, "true"),
        (None, "null"),
        ([1, "a", {"b": 1, "a": [True]}], '[1,"a",{"a":[true],"b":1}]'),
        ("plain", "plain"),
    ],
)
def test_compact_text_of_values(value, text):
    assert enum_file_stem(value) == text


def test_pretty_form_layout_and_escaping():
    value = {"s": 'a"\\\b\f\n\r\t\x01\x1f/é\U0001F600', "e": {}, "l": [], "n": [1, -2, 1.5, None, True]}
    assert pretty(value) == (
        "{\n"
        '  "e": {},\n'
        '  "l": [],\n'
        '  "n": [\n'
        "    1,\n"
        "    -2,\n"
        "    1.5,\n"
        "    null,\n"
        "    true\n"
        "  ],\n"
        '  "s": "a\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f/é\U0001F600"\n'
        "}"
    )


def test_pretty_scalars_and_empty_containers():
    assert [pretty(v) for v in ({}, [], "x", 2.0, [[]])] == ["{}", "[]", '"x"', "2.0", "[\n  []\n]"]


def test_every_file_built_from_a_deep_schema_reads_back():
    # Each level of properties adds two levels of JSON (510 levels give more
    # than 1000); the chunk files wrap them in a few more. Whatever the
    # converter accepts must read back.
    import sys

    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(20000)
    try:
        node = {"type": "string"}
        for _ in range(510):
            node = {"type": "object", "properties": {"p": node}}
        built = native.build_catalog_from_tools([{"name": "t", "description": "d", "input_schema": node}])
        catalog = native.catalog_index_to_catalog_dict(built)
    finally:
        sys.setrecursionlimit(limit)
    # Chunks are cut down to 24 levels; the deepest holds the rest inline,
    # as deep as the schema, and reads back too.
    chunks = [k for k in built["files"] if k.startswith("schemas/decomposed/t/")]
    assert len(chunks) == 24
    assert len(catalog["json"]) == 25
