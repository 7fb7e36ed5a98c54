"""Requests sent again over a cached catalog: what the engine keeps from
earlier requests (each tool as it came out, its tokens as sent) must give
exactly what working the request out anew gives, whatever changed between
them (the chosen chunks, the scores of enum values, the thresholds)."""

import random

import numpy as np
import pytest

import velthorn
import velthorn._native as native
from pipeline_support import built_catalog, corpus_pool, random_tools, request
from tokens_support import CORPUS
from velthorn.encoding import token_setting
from velthorn.engine import engine
from velthorn.stepwise import prune_stepwise

CONTEXTS = [
    {"system_policy": "prune_all", "mcp_policy": "prune_all"},
    {"system_policy": "prune_optional", "mcp_policy": "prune_all"},
    {"system_policy": "prune_optional_descriptions", "mcp_policy": "prune_all_descriptions"},
    {"system_policy": "prune_optional", "mcp_policy": "prune_optional"},
]


def context(values):
    ctx = native.PolicyContext(system_policy=values["system_policy"], mcp_policy=values["mcp_policy"])
    return ctx


def few_valued_scores(rng, size):
    """Scores from a few values: the same tools and chunks come out again
    and again, with their enum values scored differently."""
    palette = rng.choice([[0.0, 1.0], [0.0, 0.1, 0.5, 1.0], [0.0, 0.0, 0.0, 0.25, 0.3]])
    return np.asarray([rng.choice(palette) for _ in range(size)], dtype=np.float64)


def tool_sets(rng):
    sets = [random_tools(rng, rng.randint(3, 10)) for _ in range(6)]
    if CORPUS.is_dir():
        pool, _ = corpus_pool(CORPUS)
        sets.append(rng.sample(pool, 40))
    return sets


def test_requests_sent_again_under_one_plan_prune_as_the_module_functions_do():
    rng = random.Random(31)
    differences = []
    for tools in tool_sets(rng):
        built = built_catalog(tools)
        for values in CONTEXTS:
            ctx = context(values)
            for _ in range(25):
                scores = few_valued_scores(rng, len(built.entries))
                args = (rng.choice([1, 3, 10]), rng.choice([0.0, 0.003, 0.3]), rng.choice(["bm25", "rerank"]))
                expected, _ = prune_stepwise(built, ctx, scores, *args)
                if engine.prune(built.index, scores, ctx, *args) != expected:
                    differences.append((values, args))
    assert differences == []


@pytest.mark.parametrize("encoding", ["cl100k_base", "o200k_base"])
def test_tools_sent_again_are_counted_as_sent(encoding):
    """The tokens of a tool recomposed alike before are kept: each request's
    counts must still be those of the tools it sends."""
    if CORPUS.is_dir():
        tools, queries = corpus_pool(CORPUS)
        queries = queries[:12]
    else:
        tools, queries = request(), ["weather in Lisbon in celsius", "send an email", "git log", "forecast days"]
    pruner = velthorn.Pruner(encoding=encoding)
    setting = token_setting(encoding)
    for query in queries * 2:
        for ctx in CONTEXTS[:2]:
            result = pruner.prune(tools, query, ctx)
            after = {row.name: row.after for row in result.report.tools if row.status == "pruned"}
            sent = {tool.get("name", tool.get("function", {}).get("name")): tool for tool in result.tools}
            assert after == {name: engine.count_json_tokens([sent[name]], setting)[0] for name in after}, query


def _scribble(value):
    """Changes every container of `value` in place."""
    if isinstance(value, dict):
        for item in list(value.values()):
            _scribble(item)
        value["scribbled"] = True
    elif isinstance(value, list):
        for item in value:
            _scribble(item)
        value.append("scribbled")


def test_tools_handed_out_are_the_callers_to_change():
    """A tool sent again is handed out afresh each time: what a caller does
    to the tools it got never reaches the next request's."""
    import copy

    pruner = velthorn.Pruner()
    ctx = {"system_policy": "prune_optional", "mcp_policy": "prune_all"}
    query = "weather in Lisbon in celsius"
    first = pruner.prune(request(), query, ctx).tools
    kept = copy.deepcopy(first)
    for _ in range(2):
        for tool in first:
            _scribble(tool)
        first = pruner.prune(request(), query, ctx).tools
        assert first == kept


def test_a_request_sending_over_a_thousand_tools_is_counted_and_handed_out_as_sent():
    """Requests this large are sent without keeping their tools' counts
    and values for later: they must come out the same."""
    tools = [{"name": f"tool_{i}", "description": f"Does thing {i}", "input_schema": {
        "type": "object", "properties": {"x": {"type": "string", "description": "the x"}, "y": {"type": "integer"}},
        "required": ["x"]}} for i in range(1100)]
    pruner = velthorn.Pruner()
    setting = token_setting(None)
    for _ in range(2):
        result = pruner.prune(tools, "nothing in common", {"system_policy": "prune_optional"})
        assert len(result.tools) == 1100
        assert all(tool["input_schema"]["properties"] == {"x": {"type": "string", "description": "the x"}}
                   for tool in result.tools)
        assert [row.after for row in result.report.tools] == engine.count_json_tokens(result.tools, setting)
        _scribble(result.tools[0])
