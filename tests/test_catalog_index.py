"""Catalog index assembly: the file set, root records, metadata and token
counts, the index readers and the tool count."""

import json
import threading

import pytest

import velthorn._native as native
from conftest import configure_paths
from catalog_support import compact, pretty, weather_entry, weather_index


def json_count(text: str) -> int:
    return native.count_tokens(compact(json.loads(text)))


def test_worked_example_files(default_settings):
    result = weather_index()
    assert list(result) == ["tools", "files"]
    files = result["files"]
    entry = weather_entry()
    assert compact(entry) == (
        '{"full_schema":{"description":"Get the current weather","id":"get_weather","inputSchema":{"properties":'
        '{"city":{"type":"string"},"unit":{"enum":["celsius","fahrenheit"],"type":"string"}},"required":["city"],'
        '"type":"object"},"name":"get_weather"},"id":"get_weather","server":"","summary":"Get the current weather",'
        '"tool":"get_weather"}'
    )
    root = {
        "description": "Get the current weather",
        "id": "get_weather",
        "inputSchema": {"properties": {"city": {"type": "string"}}, "required": ["city"], "type": "object"},
        "name": "get_weather",
    }
    unit = {
        "id": "get_weather",
        "inputSchema": {"properties": {"unit": {"enum": ["celsius", "fahrenheit"], "type": "string"}}},
        "name": "get_weather",
    }
    full = pretty(entry["full_schema"])
    decomposed = [
        ("schemas/decomposed/celsius.md", native.count_tokens("celsius")),
        ("schemas/decomposed/fahrenheit.md", native.count_tokens("fahrenheit")),
        ("schemas/decomposed/get_weather.json", native.count_tokens(compact(root))),
        ("schemas/decomposed/get_weather/unit.json", native.count_tokens(compact(unit))),
    ]
    assert files == {
        "schemas/full/get_weather.json": full,
        "schemas/decomposed/celsius.md": "celsius",
        "schemas/decomposed/fahrenheit.md": "fahrenheit",
        "schemas/decomposed/get_weather.json": pretty(root),
        "schemas/decomposed/get_weather/unit.json": pretty(unit),
        "tools.json": pretty([entry]),
        "schemas/full/metadata.json": pretty(
            {"file_path": "schemas/full/get_weather.json", "token_count": json_count(full)}
        ) + "\n",
        "schemas/decomposed/metadata.json": pretty([{"file_path": k, "token_count": c} for k, c in decomposed])
        + "\n",
    }
    assert result["tools"] == [entry]


def test_full_metadata_of_several_tools_is_wrapped(default_settings):
    entries = [native.prepare_tool_entry("", name, "", {}) for name in ("b", "a")]
    entries.append({"id": "no_full_schema"})
    files = native.build_catalog_index(entries, [])["files"]
    full = json.loads(files["schemas/full/metadata.json"])
    assert [e["file_path"] for e in full["files"]] == ["schemas/full/a.json", "schemas/full/b.json"]
    assert "schemas/full/no_full_schema.json" not in files
    assert "schemas/full/metadata.json" not in native.build_catalog_index([{"id": "x"}], [])["files"]


@pytest.mark.parametrize(
    "tools, enums",
    [([], []), ({"tools": []}, "x"), (None, None), (5, {"a": 1})],
)
def test_empty_or_non_list_arguments_give_only_the_tool_list(tools, enums):
    assert native.build_catalog_index(tools, enums) == {"tools": [], "files": {"tools.json": "[]"}}


@pytest.mark.parametrize(
    "entry, root_key, root",
    [
        (
            {"full_schema": {"inputSchema": {"properties": {"x": {}}}}},
            "schemas/decomposed/.json",
            {"description": "", "id": "", "inputSchema": {"properties": {}}, "name": ""},
        ),
        (
            {"id": "s", "full_schema": {"description": 5, "inputSchema": "text"}},
            "schemas/decomposed/s.json",
            {"description": "", "id": "s", "inputSchema": "text", "name": "s"},
        ),
        (
            {"id": "n", "full_schema": [1]},
            "schemas/decomposed/n.json",
            {"description": "", "id": "n", "inputSchema": None, "name": "n"},
        ),
        (
            {"id": 5, "full_schema": {"description": "d"}},
            "schemas/decomposed/.json",
            {"description": "d", "id": "", "inputSchema": None, "name": ""},
        ),
        ("not an object", "schemas/decomposed/.json", {"description": "", "id": "", "inputSchema": None, "name": ""}),
    ],
)
def test_malformed_entries_still_build(default_settings, entry, root_key, root):
    files = native.build_catalog_index([entry], [])["files"]
    assert json.loads(files[root_key]) == root


def test_entry_without_id_gets_empty_path_components(default_settings):
    files = native.build_catalog_index([{"full_schema": {"inputSchema": {"properties": {"x": {}}}}}], [])["files"]
    assert "schemas/decomposed//x.json" in files
    assert "schemas/full/.json" in files


def test_tool_named_metadata(default_settings):
    # Its full schema is listed, then overwritten by the full metadata; its
    # root file shares the decomposed metadata key and is replaced by it.
    entry = native.prepare_tool_entry("", "metadata", "", {"properties": {"x": {}}})
    files = native.build_catalog_index([entry], [])["files"]
    full = json.loads(files["schemas/full/metadata.json"])
    assert full["file_path"] == "schemas/full/metadata.json"
    decomposed = json.loads(files["schemas/decomposed/metadata.json"])
    assert [e["file_path"] for e in decomposed] == ["schemas/decomposed/metadata/x.json"]


def test_duplicate_ids_later_files_win(default_settings):
    first = native.prepare_tool_entry("one", "t", "first", {"properties": {"a": {}}})
    second = native.prepare_tool_entry("two", "t", "second", {"properties": {"b": {}}})
    result = native.build_catalog_index([first, second], [])
    files = result["files"]
    assert json.loads(files["schemas/decomposed/t.json"])["description"] == "second"
    assert json.loads(files["schemas/full/t.json"])["description"] == "second"
    # Chunks of the earlier entry stay unless a later one replaces them.
    assert {"schemas/decomposed/t/a.json", "schemas/decomposed/t/b.json"} <= set(files)
    assert result["tools"] == [first, second]
    assert json.loads(files["tools.json"]) == [first, second]


def test_enum_files_dedupe_by_text(default_settings):
    enums = ["b", "a", "b", 2, True, None, "2", 1.5, [1, 2], {"k": "v"}, ""]
    files = native.build_catalog_index([], enums)["files"]
    md = {k: v for k, v in files.items() if k.endswith(".md")}
    assert md == {
        "schemas/decomposed/a.md": "a",
        "schemas/decomposed/b.md": "b",
        "schemas/decomposed/2.md": "2",
        "schemas/decomposed/true.md": "true",
        "schemas/decomposed/null.md": "null",
        "schemas/decomposed/1.5.md": "1.5",
        "schemas/decomposed/[1,2].md": "[1,2]",
        'schemas/decomposed/{"k":"v"}.md': '{"k":"v"}',
        "schemas/decomposed/.md": "",
    }
    counts = {e["file_path"]: e["token_count"] for e in json.loads(files["schemas/decomposed/metadata.json"])}
    assert counts["schemas/decomposed/.md"] == 1  # an empty text counts at least 1
    assert counts["schemas/decomposed/b.md"] == native.count_tokens("b")


def test_enum_texts_with_slashes_make_deeper_keys(default_settings):
    files = native.build_catalog_index([], ["a/b", "../up", "x.json"])["files"]
    assert {"schemas/decomposed/a/b.md", "schemas/decomposed/../up.md", "schemas/decomposed/x.json.md"} <= set(files)


def test_build_catalog_from_tools_mixes_entries_and_tools(default_settings):
    kept = native.prepare_tool_entry("tracker", "create", "Create.", {"properties": {"k": {"enum": ["x"]}}})
    result = native.build_catalog_from_tools(
        [kept, {"name": "search", "description": "Find.", "input_schema": {"properties": {"q": {"enum": ["y"]}}}},
         {"name": ""}, {"id": "", "full_schema": {}}]
    )
    assert list(result) == ["tools", "files"]
    assert result["tools"][0] == kept
    assert result["tools"][1] == native.anthropic_tool_to_catalog_entry(
        {"name": "search", "description": "Find.", "input_schema": {"properties": {"q": {"enum": ["y"]}}}}
    )
    assert len(result["tools"]) == 2
    assert {"schemas/decomposed/x.md", "schemas/decomposed/y.md", "schemas/decomposed/search/q.json"} <= set(
        result["files"]
    )
    assert native.build_catalog_from_tools({"name": "t"}) == {"tools": [], "files": {"tools.json": "[]"}}


def test_deep_schema_raises_recursion_error():
    schema = {}
    for _ in range(100_000):
        schema = {"properties": {"x": schema}}
    with pytest.raises(RecursionError):
        native.build_catalog_index([{"id": "t", "full_schema": {"inputSchema": schema}}], [])


def test_builds_in_parallel_threads_agree(default_settings):
    tools = [{"name": f"tool{i}", "input_schema": {"properties": {f"p{j}": {"enum": [j]} for j in range(20)}}}
             for i in range(50)]
    converted = native.anthropic_tools_to_catalog_entries(tools)
    expected = native.build_catalog_index(converted["entries"], converted["enums"])
    results = [None] * 4

    def work(i):
        results[i] = native.build_catalog_index(converted["entries"], converted["enums"])

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(r == expected for r in results)


@pytest.mark.parametrize(
    "data, count",
    [
        ({"tools": [1, 2, 3]}, 3),
        ({"tools": [], "json": [{"file_path": "schemas/decomposed/a/x.json"}, {"id": "a"}, {"name": "b"}]}, 2),
        ({"json": [{"file_path": "", "id": "a"}, {"id": 5, "name": "b"}, {"name": ""}, "x"]}, 1),
        ({"tools": {}, "json": {}}, 0),
        ({}, 0),
        ([1, 2], 0),
    ],
)
def test_catalog_tool_count(default_settings, data, count):
    assert native.catalog_tool_count(data) == count


def test_counts_follow_the_configured_encoding(default_settings):
    # A special-token text counts as one token unless the encoding is set to
    # treat special texts as ordinary text; the build counts as configured.
    text = "<|endoftext|> done"
    counts = []
    try:
        for encoding, allowed in (("r50k_base", "all"), ("cl100k_base", "none")):
            native.configure_tokenizer_defaults(encoding=encoding, allowed_special=allowed)
            files = native.build_catalog_index([], [text])["files"]
            (entry,) = json.loads(files["schemas/decomposed/metadata.json"])
            assert entry["token_count"] == native.count_tokens(text)
            counts.append(entry["token_count"])
        assert counts[0] != counts[1]
    finally:
        native.configure_tokenizer_defaults(encoding="cl100k_base", allowed_special="all")


def test_tool_list_replaces_a_root_file_with_its_key(default_settings):
    # With an empty decomposed prefix the root file of tool "tools" is
    # "tools.json"; the tool list is stored after it and wins.
    configure_paths(decomposed_prefix="", decomposed_root="")
    entry = native.prepare_tool_entry("", "tools", "", {"type": "object"})
    files = native.build_catalog_index([entry], [])["files"]
    assert json.loads(files["tools.json"]) == [entry]


def test_every_file_map_comes_out_in_one_ascending_key_order(default_settings):
    # Keys differing in bytes above ASCII and in "." against "/" (the root
    # file of a tool sorts right before its chunks): byte order decides.
    schema = {"type": "object", "properties": {"é": {"enum": ["b", "a"]}, "z": {}, "a.b": {}, "a": {}}}
    tools = [{"name": "t", "input_schema": schema}, {"name": "s", "input_schema": schema}]
    entries = native.anthropic_tools_to_catalog_entries(tools)
    built = native.build_catalog_index(entries["entries"], entries["enums"])
    builder = native.CatalogBuilder()
    for entry in entries["entries"]:
        builder.add_tool(entry)
    handle = native.NativeCatalogIndex.from_parts(built["tools"], built["files"])
    maps = [built["files"], native.build_catalog_from_tools(tools)["files"], handle.files,
            builder.build_index()["files"]]
    ascending = sorted(built["files"], key=lambda key: key.encode("utf-8"))
    assert len(ascending) > 10
    for files in maps:
        assert list(files) == ascending and files == built["files"]
