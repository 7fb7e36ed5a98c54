"""The pruner's request path through the engine: the bonus seam of
whole-request pruning, selectors without an index of their own, and the
report's removed chunks, each checked against the module-function
composition (velthorn.stepwise) where it applies."""

import numpy as np
import pytest

import velthorn
from pipeline_support import names, request
from velthorn.encoding import token_setting
from velthorn.engine import engine
from velthorn.stepwise import Plan, prune_stepwise

ALL = {"system_policy": "prune_all", "mcp_policy": "prune_all"}
QUERY = "weather in Lisbon in celsius"


@pytest.mark.parametrize("bonus, kept", [
    (None, ["get_weather"]),
    ({"send_email": 5.0}, ["send_email"]),
    ({"send_email": 5.0, "get_weather": 6.0}, ["get_weather"]),
    ({"no_such_tool": 9.0, "mcp__git__log": 0.0}, ["get_weather"]),   # unknown names and zeros change nothing
    ({"mcp__git__status": 1.0}, ["get_weather"]),       # a tie with the best goes to the first in order
    ({"mcp__git__status": 1.5}, ["mcp__git__status"]),  # a tool nothing matched is lifted too
])
def test_a_bonus_lifts_a_tools_score_before_the_choice_of_tools(bonus, kept):
    pruner = velthorn.Pruner(max_tools=1)
    assert names(pruner._prune(request(), QUERY, ALL, bonus=bonus).tools) == kept


def test_a_bonus_reaches_a_tools_optional_chunks():
    # "days" shares no word with the message: only the bonus lets it survive.
    pruner = velthorn.Pruner()
    plain = pruner._prune(request(), QUERY)
    lifted = pruner._prune(request(), QUERY, bonus={"get_weather": 0.5})
    days = lambda result: "days" in result.tools[0]["input_schema"]["properties"]
    assert not days(plain) and days(lifted)


def test_a_selector_without_an_index_scores_only_what_the_policies_score():
    seen = {}

    def score_by_position(query, entries):
        seen[len(seen)] = len(entries)
        return [0.5] * len(entries)

    tools = request()
    for ctx in (None, ALL, {"system_policy": "always_include", "mcp_policy": "prune_optional"}):
        pruner = velthorn.Pruner(selector=score_by_position)
        pruned = pruner.prune(tools, QUERY, ctx)
        built = next(iter(pruner.cache._items.values()))
        context = velthorn.context.as_context(ctx)
        plan = Plan(built, context)
        assert seen[len(seen) - 1] == len(plan.wanted)
        assert sorted(engine.scored_positions(built.index, context)) == sorted(plan.wanted)
        scores = np.zeros(len(built.entries))
        scores[plan.wanted] = 0.5
        expected, data = prune_stepwise(built, context, scores, 10, 0.003, "rerank", plan)
        assert pruned.report.removed_chunks == velthorn._native.removed_chunks(built.catalog, data)
        assert sorted(t["name"] for t in expected) == sorted(n for n in names(pruned.tools) if n in built.tool_ids)


def test_a_pruner_keeps_one_prepared_catalog_per_catalog():
    pruner = velthorn.Pruner()
    first = pruner.prune(request(), QUERY, ALL)
    again = pruner.prune(request(), QUERY, ALL)
    assert first.tools == again.tools and len(pruner.cache) == 1
    built = next(iter(pruner.cache._items.values()))
    assert built.setting == token_setting(None)


# A tool whose properties are all optional comes out of prune_optional with
# none of them when nothing in the message matches one: the engine then
# gives it back its best-scored optional properties (the empty-optional
# mitigation), while a tool that never had properties, or one that keeps a
# property, is left as the selection made it.
OPTIONAL_ONLY = [
    {"name": "find_hotel", "description": "Find a hotel in a city.",
     "input_schema": {"type": "object", "properties": {
         "city": {"type": "string", "description": "the city"},
         "stars": {"type": "integer", "description": "how many stars"}}}},
    {"name": "ping", "description": "Ping the hotel service.", "input_schema": {"type": "object", "properties": {}}},
    {"name": "book_hotel", "description": "Book a hotel room.",
     "input_schema": {"type": "object", "properties": {
         "room": {"type": "string", "description": "room kind"},
         "nights": {"type": "integer", "description": "how many nights"}}, "required": ["room"]}},
]


@pytest.mark.parametrize("query", ["hotel", "hotel with stars", "hotel for three nights"])
def test_the_engine_mitigates_exactly_where_the_module_functions_do(query):
    pruner = velthorn.Pruner()
    ctx = {"system_policy": "prune_optional"}
    for _ in range(2):  # the prepared catalog's answers, worked out on first use, then reused
        result = pruner.prune(OPTIONAL_ONLY, query, ctx)
    built = next(iter(pruner.cache._items.values()))
    context = velthorn.context.as_context(ctx)
    scores = built.prepared(pruner.selector, pruner.selector.prepare)(query)
    expected, _ = prune_stepwise(built, context, scores, 10, 0.003, "bm25", Plan(built, context))
    got = engine.prune(built.index, scores, context, 10, 0.003, "bm25")
    assert got == expected
    properties = {t["name"]: set(t["input_schema"].get("properties", {})) for t in result.tools}
    assert properties["find_hotel"]  # never sent bare: mitigated or matched
    assert properties["ping"] == set()
