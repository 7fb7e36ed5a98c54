"""The engine sends each recomposed tool as ``formats.restore`` would and
counts it as the package counts a tool: the pruner's results are the same,
byte for byte, whether the engine or the Python steps put the tools back in
their forms."""

import json
from types import MappingProxyType

import pytest

import velthorn
from velthorn import pipeline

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
