"""Key collisions made visible: different schema parts that map to one
catalog key lose all but the file built last; velthorn.collisions names
each lost file, checked here against what a real build keeps."""

import warnings

import pytest

import velthorn._native as native
from velthorn.collisions import CatalogKeyCollisionWarning, LostChunk, lost_chunks, reported, warn_lost_chunks
from velthorn.encoding import token_setting
from velthorn.engine import engine


def tool(name, schema, description="d"):
    return {"name": name, "description": description, "input_schema": schema}


def obj(**properties):
    return {"type": "object", "properties": properties}


D = "schemas/decomposed"

CASES = [
    pytest.param(
        [tool("t", {"anyOf": [obj(x={"title": "first"}), obj(x={"title": "second"})]})],
        [LostChunk("t", "anyOf/0/properties/x", f"{D}/t/x.json", "tool 't': anyOf/1/properties/x")],
        id="shared-optional-name-in-two-branches",
    ),
    pytest.param(
        [tool("t", {"oneOf": [obj(x={})], "properties": {"x": {"title": "root"}}})],
        [LostChunk("t", "oneOf/0/properties/x", f"{D}/t/x.json", "tool 't': properties/x")],
        id="branch-and-root-property",
    ),
    pytest.param(
        [tool("t", {"properties": {"a": obj(b={}), "a/b": {}}, "required": ["a"]})],
        [LostChunk("t", "properties/a/properties/b", f"{D}/t/a/b.json", "tool 't': properties/a/b")],
        id="slash-in-a-name",
    ),
    pytest.param(
        [tool("metadata", obj(x={})), tool("other", obj())],
        [
            LostChunk("metadata", "full schema", "schemas/full/metadata.json", "the full-schema metadata"),
            LostChunk("metadata", "root chunk", f"{D}/metadata.json", "the decomposed metadata"),
        ],
        id="tool-named-metadata",
    ),
    pytest.param(
        [tool("a", obj(b={})), tool("a/b", obj())],
        [LostChunk("a", "properties/b", f"{D}/a/b.json", "tool 'a/b': root chunk")],
        id="tool-id-with-a-slash",
    ),
    pytest.param(
        [tool("t", {"items": [obj(x={}), obj(y={})], "properties": {"y": {}}})],
        [LostChunk("t", "items/1/properties/y", f"{D}/t/y.json", "tool 't': properties/y")],
        id="tuple-items",
    ),
    pytest.param(
        [tool("t", {"anyOf": [obj(x={}), obj(y={})], "properties": {"a": obj(x={})}})],
        [],
        id="no-collision",
    ),
]


@pytest.mark.parametrize("tools, expected", CASES)
def test_lost_chunks_name_every_file_a_build_replaces(default_settings, tools, expected):
    assert lost_chunks(tools) == expected
    # What is reported lost is what the build really loses: each lost
    # file's key holds the text of the file that replaced it.
    files = native.build_catalog_from_tools(tools)["files"]
    for lost in expected:
        assert lost.key in files


@pytest.mark.parametrize("tools, expected", CASES)
def test_the_pruning_build_reports_the_same_losses(default_settings, tools, expected):
    # Built anew, then again from the per-tool parts kept of the first
    # build: both report what they lost, with no second walk.
    for _ in range(2):
        _, lost = engine.build_catalog(tools, token_setting(None))
        assert reported(lost) == expected


def test_a_chain_of_replacements_names_the_file_that_keeps_the_key(default_settings):
    # Three branches give "x" one key: the first two are lost to the third.
    schema = {"oneOf": [obj(x={}), obj(x={}), obj(x={})]}
    last = "tool 't': oneOf/2/properties/x"
    assert lost_chunks([tool("t", schema)]) == [
        LostChunk("t", "oneOf/0/properties/x", f"{D}/t/x.json", last),
        LostChunk("t", "oneOf/1/properties/x", f"{D}/t/x.json", last),
    ]


def test_entries_are_read_like_tools(default_settings):
    schema = {"anyOf": [obj(x={}), obj(x={})]}
    entries = native.anthropic_tools_to_catalog_entries([tool("t", schema)])["entries"]
    assert lost_chunks(entries) == lost_chunks([tool("t", schema)]) != []
    # Input the build skips yields nothing.
    assert lost_chunks("not a list") == lost_chunks([1, {"name": ""}]) == []


def test_keys_follow_the_configured_paths(default_settings):
    from conftest import configure_paths

    configure_paths(decomposed_prefix="dec/", json_ext=".js")
    [lost] = lost_chunks([tool("t", {"anyOf": [obj(x={}), obj(x={})]})])
    assert lost.key == "dec/t/x.js"


def test_properties_beyond_the_chunk_limits_cannot_collide(default_settings):
    # 25 steps deep both "x" stay inline in their chunks: nothing is lost.
    schema = {"anyOf": [obj(x={}), obj(x={})]}
    for _ in range(23):
        schema = obj(p=schema)
    assert lost_chunks([tool("t", schema)]) == []
    files = native.build_catalog_from_tools([tool("t", schema)])["files"]
    assert not any(key.endswith("/x.json") for key in files)


def test_warn_lost_chunks_warns_once_per_lost_file(default_settings):
    tools = CASES[3].values[0]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        lost = warn_lost_chunks(tools)
    assert [w.category for w in caught] == [CatalogKeyCollisionWarning] * 2
    assert [str(w.message) for w in caught] == [chunk.describe() for chunk in lost]
    assert str(caught[0].message) == (
        "tool 'metadata' loses its chunk full schema to a key collision: "
        "'schemas/full/metadata.json' is also the key of the full-schema metadata"
    )
    assert caught[0].filename == __file__  # points at the caller
