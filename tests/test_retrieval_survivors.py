"""Names-based answers of a selection step, and the report of removed chunks."""

import pytest

import velthorn._native as native

from conftest import configure_paths

from catalog_support import weather_entry
from retrieval_support import ADDRESS_SCHEMA, native_index, weather_catalog

MESSAGE = 'survivors JSON must include a "tools" array'
DEEP_SCHEMA = {
    "type": "object",
    "properties": {
        "a": {"type": "object", "properties": {"b": {"type": "object", "properties": {"c": {"type": "string"}}}}},
        "req": {"type": "string"},
    },
    "required": ["req"],
}


def keys(section):
    return [native.to_decomposed_key(e["file_path"]) for e in section]


def test_the_message_is_exact():
    assert len(MESSAGE) == 43


@pytest.mark.parametrize("survivors", [{}, {"tools": "t"}, {"tools": {"t": 1}}, [], None, "tools", {"properties": {}}])
def test_survivors_without_a_tools_array_raise(survivors):
    index, _ = weather_catalog()
    with pytest.raises(ValueError) as raised:
        native.resolve_survivors_from_names(index, survivors)
    assert str(raised.value) == MESSAGE
    with pytest.raises(ValueError, match="tools"):
        native.recompose_tools_from_names([], survivors, None)


def test_no_tools_resolve_to_nothing():
    index, _ = weather_catalog()
    assert native.resolve_survivors_from_names(index, {"tools": []}) == {"json": [], "md": []}
    assert native.resolve_survivors_from_names(index, {"tools": ["nope", 5]}) == {"json": [], "md": []}


def test_names_resolve_to_catalog_entries_in_their_order():
    index = native_index([{"name": "t", "input_schema": DEEP_SCHEMA}, {"name": "u", "input_schema": ADDRESS_SCHEMA}])
    catalog = native.catalog_index_to_catalog_dict(index)
    survivors = {
        "tools": ["u", "t", "t", 7],
        "properties": {
            "t": ["a.b.c", "req", "a", "missing", 3],  # a required property has no chunk of its own
            "u": "not a list",
            "v": ["x"],  # a tool that is not among the tools
        },
        "enums": ["x", 1],
    }
    resolved = native.resolve_survivors_from_names(index, survivors)
    assert keys(resolved["json"]) == [
        "schemas/decomposed/u.json",
        "schemas/decomposed/t.json",
        "schemas/decomposed/t/a/b/c.json",
        "schemas/decomposed/t/a.json",
        "schemas/decomposed/t.json",
        "schemas/decomposed/t/a/b/c.json",
        "schemas/decomposed/t/a.json",
    ]
    by_path = {e["file_path"]: e for e in catalog["json"]}
    assert all(e == by_path[e["file_path"]] for e in resolved["json"])
    assert resolved["md"] == []


def test_enum_names_resolve_to_their_markdown_entries():
    index, catalog = weather_catalog()
    resolved = native.resolve_survivors_from_names(index, {"tools": [], "enums": ["fahrenheit", "kelvin", "celsius"]})
    assert [e["content"] for e in resolved["md"]] == ["fahrenheit", "celsius"]
    assert resolved["md"][0] == catalog["md"][1]


def test_a_prefix_ending_in_several_slashes():
    configure_paths(decomposed_prefix="schemas/decomposed//")
    files = {"schemas/decomposed//t.json": '{"id": "t"}', "schemas/decomposed//t/x.json": '{"id": "t"}'}
    survivors = {"tools": ["t"], "properties": {"t": ["x"]}}
    # Property keys take one "/" after the prefix and find the chunk; the
    # root key keeps the prefix as configured and finds nothing.
    resolved = native.resolve_survivors_from_names({"tools": [], "files": files}, survivors)
    assert [e["file_path"] for e in resolved["json"]] == ["catalog/schemas/decomposed//t/x.json"]


def test_recompose_tools_from_names():
    tools = [
        {"name": "get_weather", "description": "Get the current weather", "input_schema": weather_entry()["full_schema"]["inputSchema"]},
        {"name": "t", "input_schema": DEEP_SCHEMA},
        "not a tool",
    ]
    survivors = {"tools": ["get_weather", "t"], "properties": {"get_weather": ["unit"], "t": ["a.b.c"]}, "enums": ["fahrenheit"]}
    result = sorted(native.recompose_tools_from_names(tools, survivors, None), key=lambda t: t["name"])
    weather, t = result
    # Resolved enum files carry the catalog's score, so the named value leads.
    assert weather["inputSchema"]["properties"]["unit"]["enum"] == ["fahrenheit", "celsius"]
    assert weather["inputSchema"]["required"] == ["city"]
    assert t["inputSchema"] == DEEP_SCHEMA
    assert native.recompose_tools_from_names("no list", survivors, None) == []


def test_recompose_tools_from_names_applies_the_context():
    tools = [{"name": "t", "input_schema": ADDRESS_SCHEMA}]
    survivors = {"tools": ["t"]}
    (plain,) = native.recompose_tools_from_names(tools, survivors, None)
    assert list(plain["inputSchema"]["properties"]) == ["city"]
    ctx = native.PolicyContext(system_policy="prune_optional_descriptions")
    (reinstated,) = native.recompose_tools_from_names(tools, survivors, ctx)
    assert reinstated["inputSchema"]["properties"]["address"]["properties"] == ADDRESS_SCHEMA["properties"]["address"]["properties"]
    assert "description" not in reinstated["inputSchema"]["properties"]["address"]
    with pytest.raises(TypeError):
        native.recompose_tools_from_names(tools, survivors, 5)


# Removed chunks


@pytest.mark.parametrize(
    "item, section, key",
    [
        ({"file_path": "/out/catalog/schemas/decomposed/t/x.json"}, "json", "schemas/decomposed/t/x.json"),
        ({"file_path": "other/t.json"}, "json", "other/t.json"),
        ({"file_path": "other/t.json", "content": "c"}, "md", "other/t.json"),
        ({"content": "celsius"}, "md", "md:content:celsius"),
        ({"content": "celsius"}, "json", None),
        ({"content": 5}, "md", None),
        ({"file_path": 5}, "json", None),
        ([1], "md", None),
        ("x", "md", None),
    ],
)
def test_chunk_survivor_key(item, section, key):
    assert native.chunk_survivor_key(item, section) == key


def test_chunk_survivor_key_argument_types():
    with pytest.raises(TypeError):
        native.chunk_survivor_key({}, None)
    with pytest.raises(TypeError):
        native.chunk_survivor_key({1: 2}, "md")


def test_removed_chunks_matches_any_path_spelling():
    _, catalog = weather_catalog()
    surviving = {
        "json": [{"file_path": "/elsewhere/schemas/decomposed/get_weather/unit.json"}],
        "md": [{"file_path": "x/schemas/decomposed/celsius.md"}, {"content": "fahrenheit"}],
    }
    removed = native.removed_chunks(catalog, surviving)
    assert removed["json"] == [catalog["json"][0]]
    # A Markdown survivor without a path is keyed by content, catalog
    # entries by path: they never match.
    assert removed["md"] == [catalog["md"][1]]
    assert list(removed) == ["json", "md"]


@pytest.mark.parametrize(
    "score, removed",
    [(0.5, True), ("0.5", True), (0.51, False), (" 0.9 ", False), ("nan", False), (None, True), ("x", True)],
)
def test_removed_chunks_with_the_score_filter(score, removed):
    _, catalog = weather_catalog()
    unit = catalog["json"][1]
    surviving = {"json": [dict(unit, score=score)], "md": catalog["md"]}
    result = native.removed_chunks(catalog, surviving, True)
    assert (unit in result["json"]) is removed
    assert unit not in native.removed_chunks(catalog, surviving, False)["json"]
    assert result["md"] == []  # Markdown entries are never filtered


@pytest.mark.parametrize("surviving", [None, [], "x", {"json": 5, "md": {}}])
def test_everything_is_removed_when_nothing_survives(surviving):
    _, catalog = weather_catalog()
    assert native.removed_chunks(catalog, surviving) == {"json": catalog["json"], "md": catalog["md"]}


def test_removed_sections_of_odd_catalogs():
    odd = {"json": [5, {"content": "x"}, {"file_path": "schemas/decomposed/a.json"}]}
    surviving = {"json": [{"file_path": "schemas/decomposed/a.json"}]}
    # Elements without a survivor key are always reported; a missing list
    # reports nothing.
    assert native.removed_chunks(odd, surviving) == {"json": [5, {"content": "x"}], "md": []}
    with pytest.raises(TypeError):
        native.removed_chunks(odd, surviving, "yes")
