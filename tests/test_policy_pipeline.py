"""Whole requests: classification, build, partition, selection, merge,
rerank filter, description reinstatement, mitigation, retrieval and the
order-preserving merge, under each policy."""

import pytest

import velthorn._native as native
from catalog_support import WEATHER_SCHEMA
from policy_support import PREFIX, build, scored
from retrieval_support import WEATHER_TOOL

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
    assert result == [WEATHER_TOOL]
    assert run_request([WEATHER], {}, {"get_weather/unit.json": 0.8, "celsius": 0.9, "fahrenheit": 0.1}) == result


def properties(*names, enums=None, required=()):
    enums = enums or {}
    schema = {}
    for name in names:
        schema[name] = {"type": "string", "description": f"the {name}"}
        if name in enums:
            schema[name]["enum"] = enums[name]
    return {"type": "object", "properties": schema, "required": list(required)}


REQUEST = [
    WEATHER,
    {"name": "search_docs", "description": "Search the documentation",
     "input_schema": properties("query", "limit", "lang", enums={"lang": ["en", "de", "fr", "es"]},
                                required=["query"])},
    {"name": "mcp__git__log", "description": "Show the commit log",
     "input_schema": properties("repo", "author", "since", required=["repo"])},
    {"name": "mcp__git__status", "description": "Show the working tree status",
     "input_schema": properties("repo", required=["repo"])},
]

# What the selection step hands back: only these entries, with these scores.
SELECTION = {
    "get_weather.json": 0.9, "get_weather/unit.json": 0.8, "celsius": 0.9, "fahrenheit": 0.1,
    "search_docs/lang.json": 0.5, "search_docs/limit.json": 0.001,
    "en": 0.9, "de": 0.5, "fr": 0.3, "es": 0.05,
    "mcp__git__log.json": 0.6, "mcp__git__log/author.json": 0.7,
}


def selected_only(processed):
    def key(entry):
        return entry["file_path"].removeprefix(PREFIX) if "language" in entry and entry["language"] == "json" \
            else entry["content"]
    return {
        **processed,
        "json": [dict(e, score=SELECTION[key(e)]) for e in processed["json"] if key(e) in SELECTION],
        "md": [dict(e, score=SELECTION[key(e)]) for e in processed["md"] if key(e) in SELECTION],
    }


def summary(tool):
    """name: (tool description kept, {property: (description kept, enum)})"""
    schema = tool["inputSchema"]
    props = {name: ("description" in p, p.get("enum")) for name, p in schema["properties"].items()}
    return tool["name"], "description" in tool, props


def run_with_selection(ctx):
    stashed = {t["name"]: t for t in REQUEST if native.tool_pass_through(ctx, t["name"])}
    index, catalog = build(native.tools_for_catalog(ctx, REQUEST))
    processed, pinned = native.partition_catalog(catalog, ctx)
    selected = selected_only(processed)
    merged = native.merge_catalog(selected, pinned)
    kept = native.filter_recompose_json_entries(merged["json"], ctx)
    kept = native.mitigate_empty_optional_properties(kept, index, ctx, selected, ["rerank"])
    pruned = native.retrieve_tools({**merged, "json": kept}, index, ctx=ctx)
    pruned = native.drop_recomposed_tools_with_empty_properties(pruned, index, ctx)
    return native.merge_tools_preserving_order(REQUEST, {t["name"]: t for t in pruned}, stashed)


WEATHER_KEPT = ("get_weather", True, {"city": (False, None), "unit": (False, ["celsius", "fahrenheit"])})
LANG = (True, ["en", "de", "fr"])


@pytest.mark.parametrize(
    "policy, expected",
    [
        # Required properties are pinned; optional ones survive by score
        # (limit's 0.001 is below the rerank threshold); unselected ones go.
        ("prune_optional", [
            WEATHER_KEPT,
            ("search_docs", True, {"query": (True, None), "lang": LANG}),
            ("mcp__git__log", True, {"repo": (True, None), "author": (True, None)}),
            ("mcp__git__status", True, {"repo": (True, None)}),
        ]),
        # Whatever the selection step returned stays, low scores included;
        # a tool it returned nothing of disappears from the request.
        ("prune_all", [
            WEATHER_KEPT,
            ("search_docs", True, {"query": (True, None), "lang": LANG, "limit": (True, None)}),
            ("mcp__git__log", True, {"repo": (True, None), "author": (True, None)}),
        ]),
        # As prune_optional, and every cut optional property comes back
        # without its description.
        ("prune_optional_descriptions", [
            WEATHER_KEPT,
            ("search_docs", True, {"query": (True, None), "lang": LANG, "limit": (False, None)}),
            ("mcp__git__log", True, {"repo": (True, None), "author": (True, None), "since": (False, None)}),
            ("mcp__git__status", True, {"repo": (True, None)}),
        ]),
        # As prune_all; a tool whose root came through gets its cut
        # properties back without descriptions, any other tool only its
        # required properties, without descriptions.
        ("prune_all_descriptions", [
            WEATHER_KEPT,
            ("search_docs", False, {"query": (False, None)}),
            ("mcp__git__log", True, {"repo": (True, None), "author": (True, None), "since": (False, None)}),
            ("mcp__git__status", False, {"repo": (False, None)}),
        ]),
    ],
)
def test_each_policy_end_to_end(default_settings, policy, expected):
    ctx = {"system_policy": policy, "mcp_policy": policy}
    assert [summary(tool) for tool in run_with_selection(ctx)] == expected


def test_always_include_passes_every_tool_through_unchanged(default_settings):
    ctx = native.PolicyContext("always_include", "always_include")
    assert native.tools_for_catalog(ctx, REQUEST) == []
    assert run_with_selection(ctx) == REQUEST


def test_families_and_overrides_mix_in_one_request(default_settings):
    ctx = {"system_policy": "always_include", "mcp_policy": "prune_optional",
           "per_tool": {"mcp__git__status": "always_include"}}
    result = run_with_selection(ctx)
    assert result[:2] == REQUEST[:2] and result[3] == REQUEST[3]
    assert summary(result[2]) == ("mcp__git__log", True, {"repo": (True, None), "author": (True, None)})
