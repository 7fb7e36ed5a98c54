"""A message that matches nothing, or a named answer that names no tool,
never strips a request of the tools its policies let be pruned: they are
sent as given and the report says why."""

import pytest

import velthorn
from pipeline_support import names, props, request

ALL_PRUNABLE = {"system_policy": "prune_all"}


@pytest.mark.parametrize("message", ["ok", "hello", "thanks!", ""])
def test_a_message_that_matches_nothing_sends_the_tools_unpruned(message):
    tools = request()
    result = velthorn.prune(tools, message, ctx=ALL_PRUNABLE)
    assert result.tools == tools
    report = result.report
    assert report.fallback and "matched" in report.fallback
    assert {t.status for t in report.tools} == {"passed through"}
    assert report.tokens_after == report.tokens_before > 0
    assert report.removed_chunks == {"json": [], "md": []}


def test_a_message_that_matches_something_prunes_as_usual():
    result = velthorn.prune(request(), "weather in Lisbon", ctx=ALL_PRUNABLE)
    assert names(result.tools) == ["get_weather"] and result.report.fallback is None


def test_tools_kept_by_their_policy_are_no_bare_request():
    # System tools keep their required properties under prune_optional: the
    # request is not bare, so nothing is added back (the MCP tools stay out).
    result = velthorn.prune(request(), "ok")
    assert names(result.tools) == ["get_weather", "search_docs", "send_email"]
    assert result.report.fallback is None


def test_tools_that_pass_through_do_not_stop_the_fallback():
    ctx = {**ALL_PRUNABLE, "per_tool": {"search_docs": "always_include"}}
    result = velthorn.prune(request(), "thanks!", ctx=ctx)
    assert result.tools == request() and result.report.fallback


@pytest.mark.parametrize("ctx", [None, ALL_PRUNABLE, {"mcp_policy": "prune_optional"}])
def test_a_named_answer_keeps_what_a_scored_one_keeps_for_the_same_policies(ctx):
    pruner = velthorn.Pruner()
    for answer in ({"tools": ["a_typo"]}, {"tools": []}):
        by_names = pruner.prune_from_names(request(), answer, ctx)
        by_message = pruner.prune(request(), "ok", ctx)
        assert by_names.tools == by_message.tools
        assert bool(by_names.report.fallback) == bool(by_message.report.fallback)
    if ctx is ALL_PRUNABLE:
        assert by_names.tools == request() and "named none" in by_names.report.fallback
    else:
        assert [props(t) for t in by_names.tools][0] == ["city"]
