"""Reducing the spellings of catalog paths to keys and tool ids."""

import pytest

import velthorn._native as native
from conftest import configure_paths


@pytest.mark.parametrize(
    "path, key",
    [
        ("schemas/decomposed/search.json", "schemas/decomposed/search.json"),
        (
            "/tmp/out/catalog/schemas/decomposed/tracker__create_ticket/title.json",
            "schemas/decomposed/tracker__create_ticket/title.json",
        ),
        ("./schemas//decomposed/./search.json", "schemas/decomposed/search.json"),
        ("schemas/decomposed/t/", "schemas/decomposed/t"),
        ("schemas/decomposed/../x.json", "schemas/decomposed/../x.json"),
        ("schemas/decomposed/a\\b.json", "schemas/decomposed/a/b.json"),
        ("a/schemas/decomposed/b/schemas/decomposed/c.json", "schemas/decomposed/b/schemas/decomposed/c.json"),
        ("schemas/decomposed", "schemas/decomposed"),
        ("schemas/full/search.json", None),
        ("decomposed/search.json", None),
        ("Schemas/decomposed/x.json", None),
        ("schemas", None),
        ("", None),
    ],
)
def test_to_decomposed_key(default_settings, path, key):
    assert native.to_decomposed_key(path) == key


@pytest.mark.parametrize(
    "path, key",
    [
        ("schemas/decomposed/search.json", "schemas/decomposed/search.json"),
        (
            "catalog/schemas/decomposed/tracker__create_ticket/milestone/title.json",
            "schemas/decomposed/tracker__create_ticket.json",
        ),
        ("schemas/decomposed/search", "schemas/decomposed/search.json"),
        ("schemas/decomposed/search.md", "schemas/decomposed/search.md.json"),
        # A root chunk key is kept as the path gives it, a trailing backslash
        # turned into "/" with the others.
        ("schemas/decomposed/search.json\\", "schemas/decomposed/search.json/"),
        ("schemas/decomposed", None),
        ("schemas/full/search.json", None),
    ],
)
def test_get_root_tool_key(default_settings, path, key):
    assert native.get_root_tool_key(path) == key


def test_get_root_tool_key_follows_the_configured_root(default_settings):
    configure_paths(decomposed_prefix="schemas/decomposed/v2/", decomposed_root="schemas/decomposed/v2")
    assert native.get_root_tool_key("x/schemas/decomposed/v2/tool/a.json") == "schemas/decomposed/v2/tool.json"
    assert native.get_root_tool_key("schemas/decomposed/tool/a.json") is None


@pytest.mark.parametrize(
    "path, tool_id",
    [
        ("schemas/decomposed/tracker__create_ticket/labels.json", "tracker__create_ticket"),
        ("schemas/decomposed/search.json", "search"),
        ("search.json", "search"),
        ("a.json.json", "a"),
        ("", ""),
        ("schemas/decomposed/", ""),
        ("schemas/full/search.json", "schemas"),
        ("/abs/x.json", "/"),
    ],
)
def test_tool_id_from_decomposed_rel(default_settings, path, tool_id):
    assert native.tool_id_from_decomposed_rel(path) == tool_id


def test_an_empty_json_extension_strips_nothing_and_terminates(default_settings):
    configure_paths(json_ext="")
    assert native.tool_id_from_decomposed_rel("schemas/decomposed/tool.json") == "tool.json"


@pytest.mark.parametrize(
    "schema, values",
    [
        ({"properties": {"b": {"enum": ["x", "y"]}, "a": {"items": {"enum": [1, 1]}}}}, [1, 1, "x", "y"]),
        ({"enum": "x"}, []),
        ({"enum": [{"enum": [2]}, 1]}, [{"enum": [2]}, 1, 2]),
        ([{"enum": [True]}, {"anyOf": [{"enum": [None, 1.5]}]}], [True, None, 1.5]),
        ("text", []),
    ],
)
def test_collect_enums(schema, values):
    assert native.collect_enums(schema) == values
