"""Catalog dictionaries, the index argument in its accepted forms, and the
NativeCatalogIndex handle."""

import json

import pytest

import velthorn._native as native
from conftest import configure_paths
from catalog_support import weather_index

EMPTY = {"json": [], "md": [], "tools": []}


def native_weather():
    built = weather_index()
    return built, native.NativeCatalogIndex.from_parts(built["tools"], built["files"])


def test_worked_example_catalog_dict(default_settings):
    built, handle = native_weather()
    result = native.catalog_index_to_catalog_dict(handle)
    assert result == native.catalog_index_to_catalog_dict(built)
    assert list(result) == ["json", "md", "tools"]
    counts = {e["file_path"]: e["token_count"] for e in json.loads(built["files"]["schemas/decomposed/metadata.json"])}
    root_text = built["files"]["schemas/decomposed/get_weather.json"]
    root, unit = result["json"]
    assert root == {
        "content": json.loads(root_text),
        "end_line": root_text.count("\n") + 1,
        "file_path": "catalog/schemas/decomposed/get_weather.json",
        "id": "get_weather",
        "language": "json",
        "name": "get_weather",
        "score": 1.0,
        "start_line": 1,
        "token_count": counts["schemas/decomposed/get_weather.json"],
    }
    assert unit["file_path"] == "catalog/schemas/decomposed/get_weather/unit.json"
    assert unit["token_count"] == counts["schemas/decomposed/get_weather/unit.json"]
    assert [e["id"] for e in result["md"]] == ["celsius", "fahrenheit"]
    assert result["md"][0] == {
        "content": "celsius",
        "end_line": 1,
        "file_path": "catalog/schemas/decomposed/celsius.md",
        "id": "celsius",
        "language": "markdown",
        "score": 1.0,
        "start_line": 1,
        "token_count": counts["schemas/decomposed/celsius.md"],
    }
    assert isinstance(root["score"], float)
    assert result["tools"] == built["tools"]


def test_files_without_metadata_have_no_token_count(default_settings):
    files = {"schemas/decomposed/t.json": '{"id": "t"}', "schemas/decomposed/v.md": "v"}
    result = native.catalog_index_to_catalog_dict({"tools": [], "files": files})
    assert all("token_count" not in e for e in result["json"] + result["md"])


@pytest.mark.parametrize(
    "metadata, counted",
    [
        ('[{"file_path": "schemas/decomposed/t.json", "token_count": 4}]', 4),
        ('{"files": [{"file_path": "schemas/decomposed/t.json", "token_count": 4}]}', 4),
        (
            '[{"file_path": "schemas/decomposed/t.json", "token_count": 4},'
            ' {"file_path": "schemas/decomposed/t.json", "token_count": 9}]',
            9,
        ),
        ('[{"file_path": "schemas/decomposed/t.json", "token_count": -1}]', None),
        ('[{"file_path": "schemas/decomposed/t.json", "token_count": 4.0}]', None),
        ('[{"file_path": "catalog/schemas/decomposed/t.json", "token_count": 4}]', None),
        ("{not json", None),
    ],
)
def test_token_map_from_decomposed_metadata(default_settings, metadata, counted):
    files = {"schemas/decomposed/t.json": '{"id": "t"}', "schemas/decomposed/metadata.json": metadata}
    # A metadata file in the object form is itself an object, so it is listed too.
    entries = native.catalog_index_to_catalog_dict({"files": files})["json"]
    (entry,) = [e for e in entries if e["file_path"] == "catalog/schemas/decomposed/t.json"]
    assert entry.get("token_count") == counted


@pytest.mark.parametrize(
    "key, text, expected",
    [
        ("schemas/decomposed/t/x.json", "[1]", None),
        ("schemas/decomposed/t/x.json", "{bad", None),
        ("schemas/decomposed/t/x.json", "{}", ("t", 1)),
        ("schemas/decomposed/t.json.json", '{"id": 7}\n', (7, 1)),
        ("schemas/decomposed/t/x.json", '{\n"id": null\n}\n\n', (None, 4)),
        ("schemas/decomposed/t/x.txt", "{}", None),
        ("schemas/full/t.json", '{"id": "t"}', None),
        ("tools.json", "{}", None),
    ],
)
def test_json_entries(default_settings, key, text, expected):
    result = native.catalog_index_to_catalog_dict({"files": {key: text}})
    if expected is None:
        assert result["json"] == []
        return
    (entry,) = result["json"]
    assert (entry["id"], entry["end_line"]) == expected
    assert entry["name"] == entry["id"]


@pytest.mark.parametrize(
    "key, stem",
    [
        ("schemas/decomposed/1.5.md", "1.5"),
        ("schemas/decomposed/x.md.md", "x.md"),
        ("schemas/decomposed/a/b.md", "b"),
        ("schemas/decomposed/.md", ".md"),
        ("schemas/decomposed/.x.md", ".x"),
    ],
)
def test_markdown_ids_are_file_stems(default_settings, key, stem):
    (entry,) = native.catalog_index_to_catalog_dict({"files": {key: "full\ntext"}})["md"]
    assert (entry["id"], entry["content"], entry["end_line"]) == (stem, "full\ntext", 1)
    assert "name" not in entry


def test_entries_are_sorted_by_key(default_settings):
    files = {f"schemas/decomposed/{k}": "{}" for k in ("b.json", "a/z.json", "a.json", "B.json")}
    result = native.catalog_index_to_catalog_dict({"files": files}, catalog_prefix="")
    assert [e["file_path"] for e in result["json"]] == [
        "/schemas/decomposed/B.json",
        "/schemas/decomposed/a.json",
        "/schemas/decomposed/a/z.json",
        "/schemas/decomposed/b.json",
    ]


@pytest.mark.parametrize("prefix, path", [(None, "catalog/"), ("", "/"), ("out/", "out//"), ("x", "x/")])
def test_prefix_is_used_verbatim(default_settings, prefix, path):
    files = {"schemas/decomposed/v.md": "v"}
    (entry,) = native.catalog_index_to_catalog_dict({"files": files}, prefix)["md"]
    assert entry["file_path"] == path + "schemas/decomposed/v.md"


def test_configured_catalog_prefix_is_the_default(default_settings):
    configure_paths(catalog_prefix="cat")
    (entry,) = native.catalog_index_to_catalog_dict({"files": {"schemas/decomposed/v.md": "v"}})["md"]
    assert entry["file_path"] == "cat/schemas/decomposed/v.md"


def test_bad_prefix_is_refused_before_the_index():
    with pytest.raises(TypeError) as info:
        native.catalog_index_to_catalog_dict(object(), catalog_prefix=3)
    assert "while processing 'catalog_prefix'" in info.value.__notes__


@pytest.mark.parametrize("index", [{"tools": [], "files": {}}, 5, None, "x", [1], {"files": [1], "tools": {}}])
def test_any_convertible_value_gives_an_index(index):
    assert native.catalog_index_to_catalog_dict(index) == EMPTY


class Handle:
    def __init__(self, result):
        self.result = result

    def native_handle(self):
        if isinstance(self.result, Exception):
            raise self.result
        return self.result


class Parts:
    def __init__(self, tools, files):
        self.tools, self.files = tools, files


class RaisingHandleDict(dict):
    def native_handle(self):
        raise RuntimeError("no handle")


def test_index_argument_forms(default_settings):
    built, handle = native_weather()
    expected = native.catalog_index_to_catalog_dict(built)
    for form in (handle, Handle(handle), Parts(built["tools"], built["files"]), RaisingHandleDict(built)):
        assert native.catalog_index_to_catalog_dict(form) == expected
        assert native.catalog_index_tool_schema_metadata(form) == handle.tool_schema_metadata()


def test_native_handle_of_another_type_falls_through():
    # A handle that is no NativeCatalogIndex (or raises) is ignored; the
    # object is then read through its attributes or as a whole.
    parts = Parts([{"id": "t"}], {})
    parts.native_handle = lambda: {"tools": [], "files": {}}
    assert native.catalog_index_to_catalog_dict(parts)["tools"] == [{"id": "t"}]
    with pytest.raises(TypeError) as info:
        native.catalog_index_to_catalog_dict(Handle(ValueError("boom")))
    assert "unsupported type" in str(info.value)
    assert "while processing 'index'" in info.value.__notes__


def test_conversion_errors_of_the_index_propagate():
    with pytest.raises(TypeError):
        native.catalog_index_to_catalog_dict({"tools": [], "files": {1: "x"}})
    with pytest.raises(TypeError):
        native.catalog_index_tool_schema_metadata(Parts([object()], {}))


def test_native_catalog_index_from_parts():
    handle = native.NativeCatalogIndex.from_parts([{"id": "t"}], {"a": "x", "b": 1})
    assert handle.files == {"a": "x"}
    assert handle.tools == [{"id": "t"}]
    handle.files["c"] = "y"
    handle.tools.append(1)
    assert handle.files == {"a": "x"} and handle.tools == [{"id": "t"}]
    empty = native.NativeCatalogIndex.from_parts({"id": "t"}, ["a"])
    assert (empty.tools, empty.files) == ([], {})
    assert empty.tool_schema_metadata() == {"decomposed": None, "full": None}
    with pytest.raises(TypeError):
        native.NativeCatalogIndex.from_parts([], {1: "x"})


def test_native_catalog_index_class_surface():
    cls = native.NativeCatalogIndex
    assert cls.__doc__ == (
        "Native in-memory catalog index (avoids re-serializing large file maps across pipeline calls)."
    )
    assert cls.from_parts.__text_signature__ == "($cls, tools, files)"
    assert cls.tool_schema_metadata.__text_signature__ == "($self)"
    with pytest.raises(TypeError):
        cls()
    handle = cls.from_parts([], {})
    with pytest.raises(TypeError):
        handle.tool_schema_metadata(1)
    with pytest.raises(AttributeError):
        handle.tools = []


def test_tool_schema_metadata(default_settings):
    built, handle = native_weather()
    metadata = handle.tool_schema_metadata()
    assert list(metadata) == ["decomposed", "full"]
    assert metadata["full"] == json.loads(built["files"]["schemas/full/metadata.json"])
    assert metadata["decomposed"] == json.loads(built["files"]["schemas/decomposed/metadata.json"])
    broken = {"files": {"schemas/full/metadata.json": "{", "schemas/decomposed/metadata.json": "[]"}}
    assert native.catalog_index_tool_schema_metadata(broken) == {"decomposed": [], "full": None}


def test_repeated_exports_of_a_handle_follow_prefix_and_settings(default_settings):
    handle = native.NativeCatalogIndex.from_parts(
        [], {"schemas/decomposed/t.json": "{}", "dec/t.json": "{}", "schemas/decomposed/v.md": "v"}
    )
    paths = lambda result: [e["file_path"] for e in result["json"] + result["md"]]  # noqa: E731
    assert paths(native.catalog_index_to_catalog_dict(handle)) == [
        "catalog/schemas/decomposed/t.json",
        "catalog/schemas/decomposed/v.md",
    ]
    assert paths(native.catalog_index_to_catalog_dict(handle, "x")) == [
        "x/schemas/decomposed/t.json",
        "x/schemas/decomposed/v.md",
    ]
    configure_paths(decomposed_prefix="dec/", decomposed_root="dec")
    assert paths(native.catalog_index_to_catalog_dict(handle, "x")) == ["x/dec/t.json"]
    first = native.catalog_index_to_catalog_dict(handle, "x")
    first["json"][0]["content"]["changed"] = True
    assert native.catalog_index_to_catalog_dict(handle, "x") == native.catalog_index_to_catalog_dict(
        {"files": handle.files}, "x"
    )
