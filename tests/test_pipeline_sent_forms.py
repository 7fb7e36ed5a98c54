"""The engine sends each recomposed tool as ``formats.restore`` would and
counts it as the package counts a tool: the pruner's results are the same,
byte for byte, whether the engine or the Python steps put the tools back in
their forms."""

import json
from types import MappingProxyType

import numpy as np
import pytest

import velthorn
from velthorn import pipeline
from velthorn.context import as_context
from velthorn.encoding import token_setting
from velthorn.engine import engine

CITY = {"type": "string", "description": "the city to look up"}
UNIT = {"type": "string", "enum": ["celsius", "fahrenheit"], "description": "the unit of the temperatures"}
WEATHER = {"type": "object", "properties": {"city": CITY, "unit": UNIT}, "required": ["city"]}
MAIL = {"type": "object", "properties": {"to": {"type": "string"}, "body": {"type": "string"}}, "required": ["to"]}

# Every form, members in unusual places, descriptions missing, empty or not
# text, a tool without schema, a schema-like member that is not the one
# catalogued, values that are not dicts or lists as given.
TOOLS = [
    {"cache_control": {"type": "ephemeral"}, "input_schema": WEATHER, "name": "get_weather",
     "description": "Weather for a city"},
    {"name": "send_mail", "inputSchema": MAIL, "annotations": {"readOnlyHint": False}, "tags": ("mail", "out")},
    {"type": "function", "function": {"parameters": WEATHER, "name": "forecast", "description": "",
                                      "strict": True}, "extra": 1},
    {"name": "lookup_city", "parameters": {"type": "object", "properties": {"city": CITY}}, "type": "function",
     "description": "Find a city"},
    {"name": "ping", "description": "Check the service"},
    {"name": "weather_alerts", "input_schema": WEATHER, "parameters": {"kept": "as given"}, "description": None},
    MappingProxyType({"name": "mcp__maps__route", "inputSchema": MAIL, "description": "Route between cities"}),
]

CONTEXTS = [
    None,
    {"system_policy": "prune_all", "mcp_policy": "prune_all"},
    {"system_policy": "prune_optional_descriptions", "mcp_policy": "prune_all_descriptions"},
    {"system_policy": "prune_all_descriptions", "per_tool": {"ping": "always_include"}},
]
QUERIES = ["weather in Lisbon in celsius", "send a mail to Ana", "route from Porto", "thanks!"]


def _in_python(monkeypatch):
    monkeypatch.setattr(pipeline._Run, "_sent_forms", lambda self, built: None)


def _outcome(result):
    rows = [tuple(row) for row in result.report.tools]
    return json.dumps(result.tools, default=dict), [type(t).__name__ for t in result.tools], rows, result.report.fallback


@pytest.mark.parametrize("ctx", CONTEXTS)
@pytest.mark.parametrize("encoding", [None, "o200k_base"])
def test_the_engine_sends_what_the_python_steps_send(monkeypatch, ctx, encoding):
    engine = velthorn.Pruner(encoding=encoding)
    python = velthorn.Pruner(encoding=encoding)
    sent = [_outcome(engine.prune(TOOLS, query, ctx)) for query in QUERIES]
    _in_python(monkeypatch)
    assert sent == [_outcome(python.prune(TOOLS, query, ctx)) for query in QUERIES]


def test_members_pruning_does_not_touch_are_the_requests_own():
    # A later request of the same content reuses the catalog (and what the
    # engine keeps of its tools), yet sends its own objects.
    pruner = velthorn.Pruner()
    pruner.prune(TOOLS, "weather in Lisbon")
    again = [dict(t) for t in TOOLS]
    again[0]["cache_control"] = {"type": "ephemeral"}
    result = pruner.prune(again, "weather in Lisbon")
    sent = {velthorn.formats.tool_name(t): t for t in result.tools}
    assert sent["get_weather"]["cache_control"] is again[0]["cache_control"]
    assert sent["send_mail"]["tags"] is again[1]["tags"]
    assert sent["forecast"]["function"] is not again[2]["function"]  # a copy, the request's is not changed
    assert again[2]["function"]["parameters"] is WEATHER and TOOLS[0]["input_schema"] is WEATHER


def test_a_tool_the_engine_cannot_keep_is_sent_through_the_python_steps(monkeypatch):
    calls = []
    real = pipeline.engine.sent_forms

    def refusing(*args):
        calls.append(args)
        raise RecursionError("too deep for this thread")

    monkeypatch.setattr(pipeline, "engine", type("E", (), {"__getattr__": lambda s, n: getattr(real.__self__, n),
                                                         "sent_forms": staticmethod(refusing)})())
    result = velthorn.Pruner().prune(TOOLS, "weather in Lisbon")
    monkeypatch.undo()
    _in_python(monkeypatch)
    assert calls and _outcome(result) == _outcome(velthorn.Pruner().prune(TOOLS, "weather in Lisbon"))


def _kept_catalog():
    pruner = velthorn.Pruner()
    pruner.prune(TOOLS[:2], "weather")
    return next(iter(pruner.cache._items.values()))


@pytest.mark.parametrize("sent", [
    (),
    ("not forms", [], {}),
    (engine.bm25_index([[[0], [["a"]]]], 1, 1.5, 0.75), [], {}),  # a capsule of another kind
    ("forms", "not a list", {}),
    ("forms", [], "not a dict"),
])
def test_the_engine_refuses_what_it_is_not_given_to_send(sent):
    built = _kept_catalog()
    if sent and sent[0] == "forms":
        forms = engine.sent_forms(built.tool_ids, TOOLS[:2], [("x", "y")] * 2, token_setting(None))
        sent = (forms, *sent[1:])
    scores = np.zeros(len(built.entries))
    with pytest.raises(TypeError):
        engine.prune(built.index, scores, as_context(None), 10, 0.003, "rerank", sent=sent)


@pytest.mark.parametrize("names, tools, forms", [
    (["a"], [{}], ["not a pair"]),
    (["a"], [{}], [(1, "schema")]),
    ([1], [{}], [(None, "schema")]),
    (["a"], [{}, {}], [(None, "schema")]),          # lengths differ
    (["a"], [{"x": object()}], [(None, "schema")]),  # a value no tool may hold
])
def test_the_forms_a_catalog_sends_by_are_checked(names, tools, forms):
    with pytest.raises(TypeError):
        engine.sent_forms(names, tools, forms, token_setting(None))


def test_a_request_that_lost_a_recomposed_tool_is_refused():
    # The positions given must hold every tool the catalog recomposes.
    built = _kept_catalog()
    forms = engine.sent_forms(built.tool_ids, TOOLS[:2], [(None, "input_schema"), (None, "inputSchema")],
                              token_setting(None))
    scores = np.ones(len(built.entries))
    with pytest.raises(ValueError, match="not among the request's tools"):
        engine.prune(built.index, scores, as_context(None), 10, 0.003, "rerank", sent=(forms, list(TOOLS[:2]), {}))
