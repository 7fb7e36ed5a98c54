"""The engine's one-call prune against the composition of module functions
it replaces (velthorn.stepwise): the same catalogs, policy contexts,
max_tools, thresholds, stages and scores give the same recomposed tools and
the same selection, over real tool sets and random schemas."""

import json
import random

import numpy as np
import pytest

import velthorn._native as native
from pipeline_support import built_catalog, corpus_pool, random_tools
from tokens_support import CORPUS, CORPUS_MISSING
from velthorn.engine import engine
from velthorn.stepwise import prune_stepwise

POLICIES = ["always_include", "prune_optional", "prune_all", "prune_optional_descriptions", "prune_all_descriptions"]
MAX_TOOLS = [1, 2, 3, 10, 10_000]
THRESHOLDS = [0.0, 0.003, 0.2, 0.5, 1.0]
STAGES = ["bm25", "rerank", "llm"]
def corpus_tool_sets(rng):
    if not CORPUS.is_dir():
        return []
    mcp = json.loads((CORPUS / "github_mcp_tools.json").read_text())
    pool, _ = corpus_pool(CORPUS)
    sets = [rng.sample(mcp, 40), rng.sample(pool, 60)]
    sets.append(rng.sample(pool, 25) + rng.sample(mcp, 15))
    return sets


def random_context(rng, built):
    ctx = {"system_policy": rng.choice(POLICIES), "mcp_policy": rng.choice(POLICIES)}
    if rng.random() < 0.4:
        ctx["per_tool"] = {t: rng.choice(POLICIES) for t in rng.sample(built.tool_ids, min(3, len(built.tool_ids)))}
    if rng.random() < 0.15:
        ctx["tool_kind"] = rng.choice(["system", "mcp"])
    return native.policy_context_from_values({}) if rng.random() < 0.05 else _context(ctx)


def _context(values):
    context = native.PolicyContext(system_policy=values["system_policy"], mcp_policy=values["mcp_policy"])
    context.per_tool = values.get("per_tool", {})
    context.tool_kind = values.get("tool_kind")
    return context


def random_scores(rng, built):
    size = len(built.entries)
    kind = rng.random()
    if kind < 0.3:  # few distinct values: many ties
        return np.asarray([rng.choice([0.0, 0.0, 0.5, 1.0]) for _ in range(size)], dtype=np.float64)
    if kind < 0.4:
        return np.zeros(size, dtype=np.float64)
    if kind < 0.55:
        return np.ones(size, dtype=np.float64)
    scores = np.asarray([rng.random() for _ in range(size)], dtype=np.float64)
    scores[np.asarray([rng.random() < 0.4 for _ in range(size)])] = 0.0
    return scores


def test_the_engine_prunes_as_the_module_functions_do():
    rng = random.Random(26)
    catalogs = [built_catalog(random_tools(rng, rng.randint(1, 12))) for _ in range(12)]
    catalogs += [built_catalog(tools) for tools in corpus_tool_sets(rng)]
    requests = 0
    differences = []
    for built in catalogs:
        for _ in range(1200 // len(catalogs) + 1):
            ctx = random_context(rng, built)
            scores = random_scores(rng, built)
            args = (rng.choice(MAX_TOOLS), rng.choice(THRESHOLDS), rng.choice(STAGES))
            expected_tools, expected_selection = prune_stepwise(built, ctx, scores, *args)
            tools = engine.prune(built.index, scores, ctx, *args)
            selection = engine.prune(built.index, scores, ctx, *args, selection=True)
            requests += 1
            if tools != expected_tools or selection != expected_selection:
                differences.append((built.tool_ids[:3], native.effective_policy(ctx, built.tool_ids[0]), args))
    assert requests >= 1000
    assert differences == []


@pytest.mark.skipif(not CORPUS.is_dir(), reason=CORPUS_MISSING)
def test_the_engine_prunes_the_corpus_as_the_module_functions_do_under_bm25_scores():
    import velthorn

    functions, questions = corpus_pool(CORPUS)
    built = built_catalog(functions)
    score = built.prepared(velthorn.BM25Selector(), velthorn.BM25Selector().prepare)
    for question in questions[:60]:
        scores = np.asarray(score(question), dtype=np.float64)
        for ctx in ({"system_policy": "prune_all", "mcp_policy": "prune_all"}, None):
            context = _context(ctx) if ctx else native.policy_context_from_values({})
            expected, _ = prune_stepwise(built, context, scores, 10, 0.003, "bm25")
            assert engine.prune(built.index, scores, context, 10, 0.003, "bm25") == expected


@pytest.mark.parametrize("make, error, message", [
    (lambda size: np.zeros(size - 1), ValueError, "scores must hold"),
    (lambda size: np.zeros(size, dtype=np.float32), ValueError, "scores must hold"),
    (lambda size: np.zeros((size, 2))[:, 0], ValueError, "contiguous"),
    (lambda size: [0.0] * size, TypeError, None),
])
def test_the_engine_refuses_scores_that_do_not_fit_the_catalog(make, error, message):
    built = built_catalog(random_tools(random.Random(1), 3))
    with pytest.raises(error, match=message):
        engine.prune(built.index, make(len(built.entries)), native.policy_context_from_values({}), 10, 0.003, "bm25")


# Required properties whose enum lists hold values of every kind, values
# that hold "enum" lists of their own, and values two tools share: the
# enum values a pinned tool keeps, and the enum files pinned with them.
ENUM_KINDS = [
    {"name": "paint", "input_schema": {"type": "object", "required": ["color", "shade"], "properties": {
        "color": {"type": "string", "enum": ["red", "blue", "red"]},
        "shade": {"enum": [1, 1.0, -2, True, None, [1, "a"], {"enum": ["nested", 3]}]},
        "finish": {"type": "string", "enum": ["matte", "gloss"]}}}},
    {"name": "mcp__shop__order", "input_schema": {"type": "object", "required": ["size"], "properties": {
        "size": {"type": "object", "required": ["unit"], "properties": {
            "unit": {"enum": ["cm", "in", {"enum": [{"enum": ["deep"]}]}]}}},
        "color": {"type": "string", "enum": ["blue", "green"]}}}},
    {"name": "plain", "description": "no enum values at all",
     "input_schema": {"type": "object", "required": ["x"], "properties": {"x": {"type": "string"}}}},
]


@pytest.mark.parametrize("ctx", [
    {"system_policy": "prune_optional", "mcp_policy": "prune_optional"},
    {"system_policy": "prune_optional_descriptions", "mcp_policy": "prune_all"},
    {"system_policy": "prune_all", "mcp_policy": "prune_optional", "per_tool": {"plain": "always_include"}},
])
def test_pinned_enum_values_of_every_kind_are_kept_as_the_module_functions_keep_them(ctx):
    built = built_catalog(ENUM_KINDS)
    context = _context(ctx)
    rng = random.Random(3)
    for scores in (np.zeros(len(built.entries)), np.ones(len(built.entries)), random_scores(rng, built)):
        expected_tools, expected_selection = prune_stepwise(built, context, scores, 10, 0.003, "rerank")
        assert engine.prune(built.index, scores, context, 10, 0.003, "rerank") == expected_tools
        assert engine.prune(built.index, scores, context, 10, 0.003, "rerank", selection=True) == expected_selection


# Optional properties with descriptions at every depth, one without any,
# an object property whose children are chunks of their own, enum values
# and tools with required properties alone: a chunk comes back
# description-free in one request and as the catalog's text (selected,
# descriptions kept) in the next.
DESCRIBED = [
    {"name": "book_trip", "description": "Books a trip.", "input_schema": {
        "type": "object", "required": ["city"], "properties": {
            "city": {"type": "string", "description": "Where to."},
            "seat": {"type": "string", "description": "Which seat.", "enum": ["aisle", "window"]},
            "plain": {"type": "integer"},
            "traveller": {"type": "object", "description": "Who travels.", "properties": {
                "name": {"type": "string", "description": "Their name."},
                "age": {"type": "integer", "description": "Their age."}}}}}},
    {"name": "mcp__srv__send_note", "description": "Sends a note.", "input_schema": {
        "type": "object", "required": ["to"], "properties": {
            "to": {"type": "string", "description": "Recipient."},
            "tone": {"type": "string", "description": "How it sounds.", "enum": ["warm", "dry"]},
            "description": {"type": "string", "description": "A property named description."}}}},
    {"name": "lookup", "description": "Looks a term up.", "input_schema": {
        "type": "object", "required": ["term"], "properties": {"term": {"type": "string", "description": "What."}}}},
    {"name": "mcp__srv__ping", "description": "Pings a host.", "input_schema": {
        "type": "object", "required": ["host"], "properties": {"host": {"type": "string", "description": "Which."}}}},
]


@pytest.mark.parametrize("ctx", [
    {"system_policy": "prune_optional_descriptions", "mcp_policy": "prune_all_descriptions"},
    {"system_policy": "prune_all_descriptions", "mcp_policy": "prune_optional_descriptions"},
    {"system_policy": "prune_all", "mcp_policy": "prune_optional",
     "per_tool": {"book_trip": "prune_optional_descriptions", "mcp__srv__send_note": "prune_all_descriptions",
                  "mcp__srv__ping": "prune_all_descriptions"}},
])
def test_repeated_requests_under_the_description_policies_prune_as_the_module_functions_do(ctx):
    # The engine keeps what tools came out as between requests; a chunk
    # given back without its descriptions must never be served as the one
    # selected with them, nor the other way round.
    built = built_catalog(DESCRIBED)
    context = _context(ctx)
    rng = random.Random(11)
    score_sets = [np.zeros(len(built.entries)), np.ones(len(built.entries))]
    score_sets += [random_scores(rng, built) for _ in range(8)]
    for _ in range(3):
        for scores in score_sets:
            for args in ((10, 0.003, "bm25"), (1, 0.5, "rerank"), (10_000, 0.0, "llm")):
                expected_tools, expected_selection = prune_stepwise(built, context, scores, *args)
                assert engine.prune(built.index, scores, context, *args) == expected_tools
                assert engine.prune(built.index, scores, context, *args, selection=True) == expected_selection


@pytest.mark.skipif(not CORPUS.is_dir(), reason=CORPUS_MISSING)
def test_repeated_bm25_requests_on_the_corpus_under_the_description_policies_prune_as_the_module_functions_do():
    import velthorn

    functions, questions = corpus_pool(CORPUS)
    mcp = json.loads((CORPUS / "github_mcp_tools.json").read_text())
    built = built_catalog(functions[:120] + mcp[:40])
    score = built.prepared(velthorn.BM25Selector(), velthorn.BM25Selector().prepare)
    context = _context({"system_policy": "prune_optional_descriptions", "mcp_policy": "prune_all_descriptions"})
    for question in questions[:12] * 2:
        scores = np.asarray(score(question), dtype=np.float64)
        expected, _ = prune_stepwise(built, context, scores, 10, 0.003, "bm25")
        assert engine.prune(built.index, scores, context, 10, 0.003, "bm25") == expected
