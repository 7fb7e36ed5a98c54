"""Whole requests: classification, build, partition, selection, merge,
rerank filter, description reinstatement, mitigation, retrieval and the
order-preserving merge, under each policy."""

import pytest

import velthorn._native as native
from catalog_support import WEATHER_SCHEMA
from policy_support import PREFIX, build, scored

pytestmark = pytest.mark.skipif(not hasattr(native, "retrieve_tools"), reason="retrieval is not registered yet")

WEATHER = {"name": "get_weather", "description": "Get the current weather", "input_schema": WEATHER_SCHEMA}


def run_request(tools, ctx, scores, pipeline=("rerank",), decomposed_filter=False):
    """One request as the package runs it; `scores` stands for the
    selection step (by decomposed key for chunks, by value for enum files;
    entries it does not name score 0.0)."""
    stashed = {t["name"]: t for t in tools if native.tool_pass_through(ctx, t["name"])}
    index, catalog = build(native.tools_for_catalog(ctx, tools))
    processed, pinned = native.partition_catalog(catalog, ctx)
    selected = scored(processed, scores)
    merged = native.merge_catalog(selected, pinned)
    kept = native.filter_recompose_json_entries(merged["json"], ctx)
    kept = native.mitigate_empty_optional_properties(kept, index, ctx, selected, list(pipeline))
    pruned = native.retrieve_tools({**merged, "json": kept}, index, decomposed_filter, None, ctx)
    pruned = native.drop_recomposed_tools_with_empty_properties(pruned, index, ctx)
    return native.merge_tools_preserving_order(tools, {t["name"]: t for t in pruned}, stashed)


def test_the_get_weather_trace(default_settings):
    ctx = native.PolicyContext()
    assert native.tools_for_catalog(ctx, [WEATHER]) == [WEATHER]
    index, catalog = build([WEATHER])
    processed, pinned = native.partition_catalog(catalog, ctx)
    assert [e["file_path"] for e in pinned["json"]] == [PREFIX + "get_weather.json"]
    assert [e["file_path"] for e in processed["json"]] == [PREFIX + "get_weather/unit.json"]
    assert [e["content"] for e in processed["md"]] == ["celsius", "fahrenheit"]

    selected = scored(processed, {"get_weather/unit.json": 0.8, "celsius": 0.9, "fahrenheit": 0.1})
    merged = native.merge_catalog(selected, pinned)
    kept = native.filter_recompose_json_entries(merged["json"], ctx)
    assert [e["file_path"] for e in kept] == [PREFIX + "get_weather/unit.json", PREFIX + "get_weather.json"]
    pruned = native.retrieve_tools({**merged, "json": kept}, index, ctx=ctx)
    result = native.merge_tools_preserving_order([WEATHER], {t["name"]: t for t in pruned}, {})
    assert result == [{
        "description": "Get the current weather",
        "inputSchema": {
            "properties": {"city": {"type": "string"}, "unit": {"enum": ["celsius", "fahrenheit"], "type": "string"}},
            "required": ["city"],
            "type": "object",
        },
        "name": "get_weather",
    }]
    assert run_request([WEATHER], {}, {"get_weather/unit.json": 0.8, "celsius": 0.9, "fahrenheit": 0.1}) == result
