"""Retrieval from a catalog under request policies: retrieve_tools and the
catalog helpers of the same family."""

import threading

import pytest

import velthorn._native as native

from conftest import configure_paths

from retrieval_support import ADDRESS_SCHEMA, WEATHER_TOOL, entry, md_entry, native_index, weather_catalog

def weather_selection(catalog, celsius=0.9, fahrenheit=0.1, unit=0.8):
    """What the pipeline hands over after merging: the pinned root chunk,
    and the unit chunk and the two enum files with their scores."""
    return {
        "json": [entry(catalog, "schemas/decomposed/get_weather.json"), entry(catalog, "schemas/decomposed/get_weather/unit.json", score=unit)],
        "md": [md_entry(catalog, "celsius", celsius), md_entry(catalog, "fahrenheit", fahrenheit)],
    }


def unit_enum(tools):
    (tool,) = tools
    return tool["inputSchema"]["properties"]["unit"]["enum"]


def test_the_get_weather_trace():
    index, catalog = weather_catalog()
    assert native.retrieve_tools(weather_selection(catalog), index) == [WEATHER_TOOL]
    tools = native.retrieve_tools(weather_selection(catalog, celsius=0.1, fahrenheit=0.9), index)
    assert unit_enum(tools) == ["fahrenheit", "celsius"]


def test_every_index_form_gives_the_same_tools():
    index, catalog = weather_catalog()
    data = weather_selection(catalog)
    as_dict = {"tools": index.tools, "files": index.files}

    class Holder:
        def native_handle(self):
            return index

    for form in (index, as_dict, Holder()):
        assert native.retrieve_tools(data, form) == [WEATHER_TOOL]


def test_the_score_filter_drops_low_scored_chunks():
    index, catalog = weather_catalog()
    data = weather_selection(catalog, unit=0.4)
    (tool,) = native.retrieve_tools(data, index, apply_decomposed_score_filter=True)
    assert list(tool["inputSchema"]["properties"]) == ["city"]
    assert native.retrieve_tools(data, index, apply_decomposed_score_filter=False) == [WEATHER_TOOL]


@pytest.mark.parametrize(
    "ctx, preserved",
    [
        (None, True),  # system tools default to prune_optional
        ({}, True),
        ({"system_policy": "prune_optional_descriptions"}, True),
        ({"system_policy": "prune_all"}, False),
        ({"system_policy": "always_include"}, False),
        ({"per_tool": {"get_weather": "prune_all"}}, False),
        ({"tool_kind": "mcp"}, False),  # treated as an MCP tool: prune_all
        ({"tool_kind": "mcp", "mcp_policy": "prune_optional"}, True),
    ],
)
def test_preserve_values_apply_to_tools_under_optional_pruning(ctx, preserved):
    index, catalog = weather_catalog()
    tools = native.retrieve_tools(weather_selection(catalog), index, preserve_values=["fahrenheit"], ctx=ctx)
    assert unit_enum(tools) == (["fahrenheit", "celsius"] if preserved else ["celsius", "fahrenheit"])


def test_a_policy_context_object_is_accepted():
    index, catalog = weather_catalog()
    ctx = native.PolicyContext(system_policy="prune_all")
    tools = native.retrieve_tools(weather_selection(catalog), index, False, ["fahrenheit"], ctx)
    assert unit_enum(tools) == ["celsius", "fahrenheit"]


def test_mcp_tools_follow_the_mcp_policy():
    schema = {"type": "object", "properties": {"mode": {"enum": ["a", "b", "c", "d"]}}, "required": ["mode"]}
    index = native_index([{"name": "mcp__srv__t", "input_schema": schema}])
    catalog = native.catalog_index_to_catalog_dict(index)
    data = {"json": catalog["json"], "md": [{"content": "c", "score": 0.9}]}
    for ctx, expected in [(None, ["c", "a", "b"]), ({"per_tool": {"mcp__srv__t": "prune_optional"}}, ["d", "c", "a", "b"])]:
        (tool,) = native.retrieve_tools(data, index, preserve_values=["d"], ctx=ctx)
        assert tool["inputSchema"]["properties"]["mode"]["enum"] == expected


def address_catalog():
    index = native_index([{"name": "t", "description": "Where", "input_schema": ADDRESS_SCHEMA}])
    return index, native.catalog_index_to_catalog_dict(index)


def test_description_policies_reinstate_pruned_chunks_without_descriptions():
    index, catalog = address_catalog()
    data = {"json": [entry(catalog, "schemas/decomposed/t.json")], "md": []}
    # Without a description policy only the selected root comes back.
    (tool,) = native.retrieve_tools(data, index)
    assert list(tool["inputSchema"]["properties"]) == ["city"]
    (tool,) = native.retrieve_tools(data, index, ctx={"system_policy": "prune_optional_descriptions"})
    assert tool["description"] == "Where"
    assert tool["inputSchema"]["properties"]["address"] == {
        "properties": {"street": {"type": "string"}, "zip": {"type": "string"}},
        "type": "object",
    }


def test_prune_all_descriptions_without_root_gives_the_bare_root():
    index, catalog = address_catalog()
    data = {"json": [entry(catalog, "schemas/decomposed/t/address.json")], "md": []}
    (tool,) = native.retrieve_tools(data, index, ctx={"system_policy": "prune_all_descriptions"})
    assert tool == {
        "inputSchema": {"properties": {"city": {"type": "string"}}, "required": ["city"], "type": "object"},
        "name": "t",
    }


def test_a_list_of_entries_gets_no_reinstatement():
    index, catalog = address_catalog()
    data = [entry(catalog, "schemas/decomposed/t.json")]
    (tool,) = native.retrieve_tools(data, index, ctx={"system_policy": "prune_optional_descriptions"})
    assert list(tool["inputSchema"]["properties"]) == ["city"]


@pytest.mark.parametrize(
    "kwargs, error",
    [
        ({"preserve_values": "fahrenheit"}, TypeError),
        ({"preserve_values": [1]}, TypeError),
        ({"preserve_values": 5}, TypeError),
        ({"apply_decomposed_score_filter": 1}, TypeError),
        ({"ctx": 5}, TypeError),
        ({"ctx": []}, TypeError),
        ({"ctx": {"per_tool": {"t": 1}}}, TypeError),
    ],
)
def test_argument_errors(kwargs, error):
    index, catalog = weather_catalog()
    with pytest.raises(error):
        native.retrieve_tools(weather_selection(catalog), index, **kwargs)


def test_data_and_catalog_conversion_errors():
    index, catalog = weather_catalog()
    with pytest.raises(TypeError):
        native.retrieve_tools({1: 2}, index)
    with pytest.raises(Exception, match="byte array"):
        native.retrieve_tools([], {"tools": [b"x"], "files": {}})


def test_concurrent_requests_give_the_same_tools():
    index, catalog = weather_catalog()
    data = weather_selection(catalog)
    results, errors = [], []

    def run():
        try:
            for _ in range(200):
                results.append(native.retrieve_tools(data, index))
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=run) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert len(results) == 800 and all(r == [WEATHER_TOOL] for r in results)


def test_each_request_reads_the_current_path_settings(capfd):
    index, _ = weather_catalog()
    data = [{"file_path": "schemas/decomposed/get_weather/unit.json"}]
    assert native.retrieve_tools(data, index) == [WEATHER_TOOL]
    # Under another JSON extension the handle holds no chunks at all.
    configure_paths(json_ext=".jsonx")
    assert native.retrieve_tools(data, index) == []
    configure_paths()
    assert native.retrieve_tools(data, index) == [WEATHER_TOOL]
    assert capfd.readouterr().err == "Warning: File not found: schemas/decomposed/get_weather/unit.json\n"


def test_chunks_the_export_lists_as_markdown_are_still_found(capfd):
    # With one extension for both kinds, the export lists every chunk as
    # Markdown; recomposition still reads them as JSON chunks.
    index, _ = weather_catalog()
    configure_paths(md_ext=".json")
    data = [{"file_path": "schemas/decomposed/get_weather/unit.json"}]
    assert native.retrieve_tools(data, index) == [WEATHER_TOOL]
    assert native.retrieve_tools(data, {"tools": index.tools, "files": index.files}) == [WEATHER_TOOL]
    assert capfd.readouterr().err == ""


# resolve_build_catalog and retrieve_catalog_tool_count


def test_resolve_build_catalog_exports_the_index():
    index, catalog = weather_catalog()
    assert native.resolve_build_catalog(index, {"json": []}) == catalog
    assert native.resolve_build_catalog({"tools": index.tools, "files": index.files}, None) == catalog
    empty = {"json": [], "md": [], "tools": []}
    assert native.resolve_build_catalog({"json": [{"file_path": "x"}]}, {"json": [1]}) == empty
    assert native.resolve_build_catalog(5, None) == empty
    with pytest.raises(TypeError):
        native.resolve_build_catalog(index, {1: 2})


@pytest.mark.parametrize(
    "data, count",
    [
        ({"tools": [1, 2, 3]}, 3),
        ({"tools": [], "json": [{"file_path": "schemas/decomposed/a/x.json"}, {"id": "a"}, {"name": "b"}]}, 2),
        ({"json": [{"file_path": "schemas/decomposed/a.json"}, {"file_path": "schemas/decomposed/a/x.json"}]}, 1),
        ({"json": [{"file_path": ""}, {"id": ""}, {"name": 5}, "x"]}, 0),
        ({}, 0),
        ([1, 2], 0),
        (None, 0),
    ],
)
def test_retrieve_catalog_tool_count(data, count):
    assert native.retrieve_catalog_tool_count(data) == count
    assert native.retrieve_catalog_tool_count(data) == native.catalog_tool_count(data)
