"""velthorn.prune_request end to end on request bodies of the three APIs:
good requests, tool calls in flight, forced tools, server and built-in
tools, tool_choice "none", malformed bodies; the conversation's query, and
the families of tools."""

import copy
import threading

import pytest

import velthorn
from velthorn.conversation import read_conversation, conversation_query
from velthorn.families import tool_families
from velthorn.request_bodies import detect_shape


def schema(required=(), **props):
    return {"type": "object", "properties": props, "required": list(required)}


STRING = {"type": "string"}
FS = "This tool belongs to the file system of the workstation. "
# (name, description, schema): a file-system family that shares its
# description's preamble, and unrelated tools.
FUNCTIONS = [
    ("cd", FS + "Change the current working directory to the given folder.", schema(["folder"], folder=STRING)),
    ("mv", FS + "Move a file to another folder.", schema(["source", "destination"], source=STRING,
                                                         destination=STRING)),
    ("ls", FS + "List the files of the current directory.", schema([], all={"type": "boolean"})),
    ("get_weather", "Get the current weather forecast for a city.",
     schema(["city"], city=STRING, unit={"type": "string", "enum": ["celsius", "fahrenheit"]})),
    ("book_flight", "Book a flight between two airports on a date.",
     schema(["origin", "destination", "date"], origin=STRING, destination=STRING, date=STRING)),
    ("send_message", "Send a chat message to a contact.", schema(["to", "text"], to=STRING, text=STRING)),
    ("stock_quote", "Look up the latest price of a stock ticker.", schema(["ticker"], ticker=STRING)),
]
NAMES = [name for name, _, _ in FUNCTIONS]
PRUNE_ALL = {"system_policy": "prune_all"}


def anthropic_tools():
    tools = [{"name": n, "description": d, "input_schema": s} for n, d, s in FUNCTIONS]
    tools[3]["cache_control"] = {"type": "ephemeral"}
    return tools


def chat_tools():
    return [{"type": "function", "function": {"name": n, "description": d, "parameters": s}} for n, d, s in FUNCTIONS]


def responses_tools():
    return [{"type": "function", "name": n, "description": d, "parameters": s, "strict": False}
            for n, d, s in FUNCTIONS]


ASK_WEATHER = "What is the weather forecast in Lisbon tomorrow?"
ASK_MOVE = "Go into the reports folder and move draft.txt to the archive folder."


def anthropic_body(**extra):
    return {"model": "m", "max_tokens": 100, "system": "You are a helpful agent.", "tools": anthropic_tools(),
            "messages": [{"role": "user", "content": ASK_WEATHER}], **extra}


def chat_body(**extra):
    return {"model": "m", "tools": chat_tools(), "messages": [
        {"role": "system", "content": "You are a helpful agent."}, {"role": "user", "content": ASK_WEATHER}], **extra}


def responses_body(**extra):
    return {"model": "m", "instructions": "You are a helpful agent.", "tools": responses_tools(),
            "input": [{"role": "user", "content": [{"type": "input_text", "text": ASK_WEATHER}]}], **extra}


# The same agent loop in flight in each form: the user asked to move a file,
# the model changed directory, and the latest turn is that call's result.
def anthropic_in_flight():
    return anthropic_body(messages=[
        {"role": "user", "content": ASK_MOVE},
        {"role": "assistant", "content": [{"type": "text", "text": "First I change directory."},
                                          {"type": "tool_use", "id": "t1", "name": "cd",
                                           "input": {"folder": "reports"}}]},
        {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "t1", "content": "now in /reports"}]},
    ])


def chat_in_flight():
    return chat_body(messages=[
        {"role": "user", "content": ASK_MOVE},
        {"role": "assistant", "content": "First I change directory.", "tool_calls": [
            {"id": "t1", "type": "function", "function": {"name": "cd", "arguments": '{"folder": "reports"}'}}]},
        {"role": "tool", "tool_call_id": "t1", "content": "now in /reports"},
    ])


def responses_in_flight():
    return responses_body(input=[
        {"role": "user", "content": ASK_MOVE},
        {"type": "function_call", "call_id": "t1", "name": "cd", "arguments": '{"folder": "reports"}'},
        {"type": "function_call_output", "call_id": "t1", "output": "now in /reports"},
    ])


def names_of(tools):
    return [t.get("name") or t.get("function", {}).get("name") or t["type"] for t in tools]


FORMS = {
    "anthropic": (anthropic_body, anthropic_in_flight, velthorn.RequestShape.ANTHROPIC),
    "chat": (chat_body, chat_in_flight, velthorn.RequestShape.OPENAI_CHAT),
    "responses": (responses_body, responses_in_flight, velthorn.RequestShape.OPENAI_RESPONSES),
}


@pytest.mark.parametrize("form", FORMS)
def test_a_good_request_keeps_what_its_message_needs_and_every_other_member(form):
    make, _, shape = FORMS[form]
    body = make()
    before = copy.deepcopy(body)
    result = velthorn.prune_request(body, ctx=PRUNE_ALL, pruner=velthorn.Pruner(max_tools=2))
    assert result.shape is shape and body == before  # the caller's body is not changed
    assert names_of(result.request["tools"])[0] == "get_weather"
    assert len(result.request["tools"]) <= 2
    assert result.request.keys() == body.keys()
    assert all(result.request[k] is body[k] for k in body if k != "tools")
    assert [t.name for t in result.report.tools] == NAMES
    assert result.report.tokens_after < result.report.tokens_before


def test_a_kept_tool_keeps_its_other_members():
    result = velthorn.prune_request(anthropic_body(), ctx=PRUNE_ALL)
    weather = next(t for t in result.request["tools"] if t["name"] == "get_weather")
    assert weather["cache_control"] == {"type": "ephemeral"}


@pytest.mark.parametrize("form", FORMS)
def test_in_flight_the_called_tool_and_its_family_stay(form):
    _, make, _ = FORMS[form]
    result = velthorn.prune_request(make(), ctx=PRUNE_ALL, pruner=velthorn.Pruner(max_tools=2))
    sent = names_of(result.request["tools"])
    # cd was called: it stays whole, beside the two best tools, where the
    # family of cd outranks the flight that also matches "destination".
    assert sent[:3] == ["cd", "mv", "ls"] and len(sent) == 3
    assert "move" in result.query.lower()  # the latest turn is a tool result: the query is the user's ask
    # What was cut is what left the request: nothing of the tools sent whole.
    cut = {entry["id"] for entry in result.report.removed_chunks["json"]}
    whole = {row.name for row in result.report.tools if row.status == "passed through"}
    assert "cd" in whole and cut and not cut & whole


def working_in_files():
    """The conversation listed files (ls), then asks something that matches
    a flight better than any file tool."""
    return anthropic_body(messages=[
        {"role": "user", "content": "Show me my files"},
        {"role": "assistant", "content": [{"type": "tool_use", "id": "t1", "name": "ls", "input": {}}]},
        {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "t1", "content": "a.txt"}]},
        {"role": "assistant", "content": "You have a.txt."},
        {"role": "user", "content": "Set its destination to the airport"},
    ])


@pytest.mark.parametrize("settings, sent", [
    # the called tool alone, whole, beside the best match
    (velthorn.RequestSettings(family_slots=0, family_bonus=0), ["ls", "book_flight"]),
    # the bonus of the family worked in puts its tool ahead
    (velthorn.RequestSettings(family_slots=0), ["mv", "ls"]),
    # and more of the family come along
    (velthorn.RequestSettings(), ["cd", "mv", "ls"]),
    # without keeping called tools, only the family's bonus remains
    (velthorn.RequestSettings(family_slots=0, keep_called=False), ["mv"]),
])
def test_the_family_a_conversation_works_in_keeps_more_of_its_tools(settings, sent):
    result = velthorn.prune_request(working_in_files(), ctx=PRUNE_ALL, pruner=velthorn.Pruner(max_tools=1),
                                    settings=settings)
    assert names_of(result.request["tools"]) == sent
    statuses = {row.name: row.status for row in result.report.tools}
    # The tools sent whole beside the pruner's choice show as passed through.
    assert [statuses[name] for name in sent] == ["pruned" if name in ("book_flight", "mv") else "passed through"
                                                 for name in sent]


# Lookups whose result a tool's required parameter names, in tool sets of
# no family and of an MCP server.
LOOKUPS = [
    ("place_order", "Place an order to buy or sell shares.",
     schema(["symbol", "amount"], symbol={"type": "string", "description": "The stock's symbol."},
            amount={"type": "integer"})),
    ("get_symbol_by_name", "Get the stock symbol of a company from its name.", schema(["name"], name=STRING)),
    ("list_symbols", "List every symbol that trades.", schema()),
    ("get_event", "Get a calendar event by its id.", schema(["event_id"], event_id=STRING)),
    ("mcp__git__submit_review", "Submit a pending pull request review.",
     schema(["event"], event={"type": "string", "description": "The review event: APPROVE or COMMENT."})),
    ("mcp__git__get_me", "Get the signed-in user.", schema()),
]


@pytest.mark.parametrize("latest, settings, sent", [
    # the lookup of the symbol a trade takes comes with it, not the listing
    ("Buy 10 shares of Acme.", velthorn.RequestSettings(family_slots=0), ["place_order", "get_symbol_by_name"]),
    ("Buy 10 shares of Acme.", velthorn.RequestSettings(family_slots=0, prerequisites=False), ["place_order"]),
    # a lookup of no family is no step of a tool of a family: a review's
    # "event" is not a calendar's
    ("Submit the pending review.", velthorn.RequestSettings(family_slots=0), ["mcp__git__submit_review"]),
])
def test_the_lookup_a_chosen_tool_needs_comes_with_it(latest, settings, sent):
    tools = [{"name": n, "description": d, "input_schema": s} for n, d, s in LOOKUPS]
    body = {"model": "m", "max_tokens": 10, "tools": tools, "messages": [{"role": "user", "content": latest}]}
    result = velthorn.prune_request(body, ctx=PRUNE_ALL, pruner=velthorn.Pruner(max_tools=1), settings=settings)
    assert names_of(result.request["tools"]) == sent
    statuses = {row.name: row.status for row in result.report.tools}
    assert [statuses[name] for name in sent[1:]] == ["passed through"] * (len(sent) - 1)


def test_a_schema_changed_in_place_changes_the_lookups_sent():
    # Same names and descriptions, same objects: only the trade's required
    # parameters change, and with them the lookup it takes.
    tools = [{"name": n, "description": d, "input_schema": copy.deepcopy(s)} for n, d, s in LOOKUPS]
    body = {"model": "m", "max_tokens": 10, "tools": tools,
            "messages": [{"role": "user", "content": "Buy 10 shares of Acme."}]}
    pruner, settings = velthorn.Pruner(max_tools=1), velthorn.RequestSettings(family_slots=0)

    def sent():
        return names_of(velthorn.prune_request(body, ctx=PRUNE_ALL, pruner=pruner, settings=settings).request["tools"])

    assert sent() == sent() == ["place_order", "get_symbol_by_name"]
    tools[0]["input_schema"]["required"] = ["amount"]
    assert sent() == ["place_order"]


def test_a_conversation_sent_again_is_read_for_what_changed():
    # An agent's loop: the same body, tools and messages, with a few more
    # messages each time; what was read of them before must not hide what
    # changed.
    body = anthropic_body()
    pruner = velthorn.Pruner(max_tools=1)
    settings = velthorn.RequestSettings(family_slots=0, history=0, min_words=0)

    def sent():
        return names_of(velthorn.prune_request(body, ctx=PRUNE_ALL, pruner=pruner, settings=settings).request["tools"])

    assert sent() == ["get_weather"]
    body["messages"] += [
        {"role": "assistant", "content": [{"type": "tool_use", "id": "t1", "name": "cd", "input": {"folder": "a"}}]},
        {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "t1", "content": "now in /a"}]},
        {"role": "assistant", "content": "Done."},
        {"role": "user", "content": "Now move draft.txt to the archive folder."},
    ]
    assert sent() == ["cd", "mv"]
    # A tool renamed in place, every object as before.
    body["tools"][1]["name"] = "move_file"
    assert sent() == ["cd", "move_file"]
    # A function turned into a server tool in place passes through.
    body["tools"][3]["type"] = "web_search_20250305"
    assert sent() == ["cd", "move_file", "get_weather"]
    # The latest message changed in place: read again, as a copy would be.
    body["messages"][-1]["content"] = "What is the weather in Lisbon?"
    assert "get_weather" in sent() and sent() == names_of(velthorn.prune_request(
        copy.deepcopy(body), ctx=PRUNE_ALL, pruner=pruner, settings=settings).request["tools"])
    body["messages"][-1]["content"] = "Now move draft.txt to the archive folder."
    assert sent() == ["cd", "move_file", "get_weather"]
    # A message of the other form, added later, is still refused.
    body["messages"].append({"role": "tool", "tool_call_id": "t1", "content": "x"})
    with pytest.raises(ValueError, match="mixes the Anthropic and the Chat Completions forms"):
        sent()


def no_text(**extra):
    # A conversation without a word: the query comes from the instructions.
    return anthropic_body(**{"messages": [{"role": "user", "content": ""}], "system": ASK_WEATHER, **extra})


@pytest.mark.parametrize("make, change", [
    (anthropic_body, lambda body: body.update(tool_choice={"type": "tool", "name": "stock_quote"})),
    (chat_in_flight, lambda body: body.update(tool_choice={"type": "function", "function": {"name": "send_message"}})),
    (no_text, lambda body: body.update(system=ASK_MOVE)),
    (lambda: no_text(system=[{"type": "text", "text": ASK_WEATHER, "cache_control": {"type": "ephemeral"}}]),
     lambda body: body["system"][0].update(text=ASK_MOVE)),
    (lambda: responses_body(input=[{"role": "user", "content": ""}], instructions=ASK_WEATHER),
     lambda body: body.update(instructions=ASK_MOVE)),
    (anthropic_in_flight, lambda body: body["messages"][0].update(content=ASK_WEATHER)),
], ids=["tool_choice", "chat tool_choice", "system", "system blocks", "instructions", "an earlier message"])
def test_a_request_sent_again_with_a_member_changed_is_pruned_as_a_fresh_one(make, change):
    # What was worked out of a request is kept for the same request sent
    # again: none of it may outlive a change of what it was made of.
    body = make()
    pruner = velthorn.Pruner(max_tools=1)

    def sent(request):
        return names_of(pruner.prune_request(request, PRUNE_ALL).request["tools"])

    before = sent(body)
    assert sent(body) == before
    change(body)
    assert sent(body) == sent(copy.deepcopy(body)) != before


@pytest.mark.parametrize("ask, tools, outcomes", [
    # in flight (the file-system family at work) and its settings
    ("Book a flight to Lisbon, then send the date to Ana.", [], 4),
    # the lookup a trade needs comes only with the pruner that chose the trade
    ("Buy 10 shares of Acme, then book a flight to Lisbon.", LOOKUPS, 4),
])
def test_a_request_sent_again_under_other_settings_or_pruners_is_pruned_as_a_fresh_one(ask, tools, outcomes):
    body = anthropic_in_flight()
    body["messages"][0]["content"] = ask
    body["tools"] += [{"name": n, "description": d, "input_schema": s} for n, d, s in tools]
    runs = [(velthorn.Pruner(max_tools=max_tools), velthorn.RequestSettings(**settings))
            for max_tools in (1, 2) for settings in ({}, {"family_slots": 0}, {"family_bonus": 0.0, "family_slots": 0})]

    def sent(request, pruner, settings):
        return names_of(pruner.prune_request(request, PRUNE_ALL, settings=settings).request["tools"])

    fresh = [sent(copy.deepcopy(body), pruner, settings) for pruner, settings in runs]
    assert len(set(map(tuple, fresh))) == outcomes
    for _ in range(2):
        assert [sent(body, pruner, settings) for pruner, settings in runs] == fresh


def test_messages_sent_again_are_read_in_the_form_of_each_body():
    # The same message objects in bodies of the two forms that send
    # "messages": a call in the older Chat Completions member is a call only
    # there, however the messages were read for the other form before.
    messages = [{"role": "user", "content": ASK_MOVE},
                {"role": "assistant", "content": None, "function_call": {"name": "cd", "arguments": "{}"}}]

    def called(tools):
        body = {"messages": messages, "tools": tools}
        return read_conversation(detect_shape(body), body).called

    assert (called(chat_tools()), called(anthropic_tools())) == (["cd"], [])
    # A turn more, read on from what was read of the turns before.
    messages += [{"role": "user", "content": "Now move it."},
                 {"role": "assistant", "content": None, "function_call": {"name": "mv", "arguments": "{}"}}]
    assert (called(anthropic_tools()), called(chat_tools())) == ([], ["cd", "mv"])


@pytest.mark.parametrize("latest, sent, fallback", [
    # Only the called tool matches: it goes alone, not every tool unpruned.
    ("Change the folder again", ["cd"], None),
    # Nothing matches and nothing was called: every tool, unpruned.
    (None, NAMES, "nothing in the message matched"),
])
def test_a_request_is_never_bare_nor_sent_whole_for_nothing(latest, sent, fallback):
    if latest is None:
        body = anthropic_body(messages=[{"role": "user", "content": "zzz qqq"}])
    else:
        body = anthropic_body(tools=[t for t in anthropic_tools() if t["name"] in ("cd", "get_weather")],
                              messages=anthropic_in_flight()["messages"] + [
                                  {"role": "assistant", "content": "Done."}, {"role": "user", "content": latest}])
    settings = velthorn.RequestSettings(family_slots=0, history=0, min_words=0)
    result = velthorn.prune_request(body, ctx=PRUNE_ALL, settings=settings)
    assert names_of(result.request["tools"]) == sent
    assert (result.report.fallback or "").startswith(fallback or "")
    assert bool(result.report.fallback) == bool(fallback)
    assert [row.name for row in result.report.tools if row.status != "dropped"] == sent
    # The chunks listed as removed are those of the tools left out.
    removed = {entry["id"] for entry in result.report.removed_chunks["json"]}
    assert removed == ({"get_weather"} if not fallback else set())


NOTES = {"name": "mcp__notes__add", "description": "Add a note.", "input_schema": schema(["text"], text=STRING)}


@pytest.mark.parametrize("ctx", [
    {**PRUNE_ALL, "mcp_policy": "always_include"},
    {**PRUNE_ALL, "per_tool": {"mcp__notes__add": "always_include"}},
])
def test_a_tool_the_policies_pass_through_stays_when_only_called_tools_match(ctx):
    # Nothing but the called tool matches: the tools the context passes
    # through are still sent with it.
    tools = [t for t in anthropic_tools() if t["name"] in ("cd", "get_weather")] + [NOTES]
    body = anthropic_body(tools=tools, messages=anthropic_in_flight()["messages"] + [
        {"role": "assistant", "content": "Done."}, {"role": "user", "content": "Change the folder again"}])
    settings = velthorn.RequestSettings(family_slots=0, history=0, min_words=0)
    result = velthorn.prune_request(body, ctx=ctx, settings=settings)
    assert names_of(result.request["tools"]) == ["cd", "mcp__notes__add"]
    assert result.report.fallback is None
    assert {row.name: row.status for row in result.report.tools} == {
        "cd": "passed through", "get_weather": "dropped", "mcp__notes__add": "passed through"}


def test_the_forms_agree_on_a_conversation():
    kept = [names_of(velthorn.prune_request(make(), ctx=PRUNE_ALL).request["tools"])
            for _, make, _ in FORMS.values()]
    assert kept[0] == kept[1] == kept[2]


@pytest.mark.parametrize("form, choice", [
    ("anthropic", {"type": "tool", "name": "get_weather"}),
    ("chat", {"type": "function", "function": {"name": "get_weather"}}),
    ("responses", {"type": "function", "name": "get_weather"}),
])
def test_the_enum_values_of_a_tool_sent_whole_are_not_reported_removed(form, choice):
    make, _, _ = FORMS[form]
    body = make(tool_choice=choice, **{"input" if form == "responses" else "messages": [
        {"role": "user", "content": ASK_MOVE}]})
    weather = body["tools"][NAMES.index("get_weather")]
    # A tool left out whose enum holds a value the tool sent whole has, and
    # one of its own.
    other = copy.deepcopy(weather)
    definition = other.get("function") or other
    definition.update(name="air_quality", description="The air quality of a region.")
    (definition.get("parameters") or definition.get("input_schema"))["properties"]["unit"]["enum"] = ["celsius", "aqi"]
    body["tools"].append(other)
    result = velthorn.prune_request(body, ctx=PRUNE_ALL, pruner=velthorn.Pruner(max_tools=1))
    assert weather in result.request["tools"] and other not in result.request["tools"]
    assert [entry["content"] for entry in result.report.removed_chunks["md"]] == ["aqi"]


@pytest.mark.parametrize("form, choice", [
    ("anthropic", {"type": "tool", "name": "stock_quote"}),
    ("chat", {"type": "function", "function": {"name": "stock_quote"}}),
    ("responses", {"type": "function", "name": "stock_quote"}),
    ("chat", {"type": "allowed_tools", "allowed_tools": {"mode": "required", "tools": [
        {"type": "function", "function": {"name": "stock_quote"}}]}}),
    ("responses", {"type": "allowed_tools", "mode": "required", "tools": [{"type": "function",
                                                                           "name": "stock_quote"}]}),
])
def test_a_forced_tool_is_sent_whole(form, choice):
    make, _, _ = FORMS[form]
    body = make(tool_choice=choice)
    result = velthorn.prune_request(body, ctx={"system_policy": "prune_optional"},
                                    pruner=velthorn.Pruner(max_tools=1))
    position = NAMES.index("stock_quote")
    assert body["tools"][position] in result.request["tools"]  # whole, as given
    assert result.request["tool_choice"] is choice


@pytest.mark.parametrize("form, choice", [
    ("anthropic", {"type": "none"}), ("chat", "none"), ("responses", "none")])
def test_tool_choice_none_and_no_tools_pass_through(form, choice):
    make, _, _ = FORMS[form]
    for body in (make(tool_choice=choice), {k: v for k, v in make().items() if k != "tools"}):
        result = velthorn.prune_request(body, ctx=PRUNE_ALL)
        assert result.request == body and result.request is not body
        assert result.report.tokens_saved == 0
        assert {t.status for t in result.report.tools} <= {"passed through"}


@pytest.mark.parametrize("form, servers", [
    ("anthropic", [{"type": "web_search_20250305", "name": "web_search", "max_uses": 3},
                   {"type": "code_execution_20250522", "name": "code_execution"}]),
    ("responses", [{"type": "web_search_preview"}, {"type": "file_search", "vector_store_ids": ["vs"]}]),
    ("chat", [{"type": "custom", "custom": {"name": "grammar_tool"}}]),
])
def test_tools_that_are_not_functions_pass_through_in_place(form, servers):
    make, _, _ = FORMS[form]
    body = make()
    body["tools"] = servers[:1] + body["tools"] + servers[1:]
    result = velthorn.prune_request(body, ctx=PRUNE_ALL, pruner=velthorn.Pruner(max_tools=1))
    tools = result.request["tools"]
    assert tools[0] is body["tools"][0] and names_of(tools)[1] == "get_weather"
    assert tools[2:] == servers[1:]
    statuses = {row.name: row.status for row in result.report.tools}
    assert len(result.report.tools) == len(body["tools"])
    assert all(statuses[n] == "passed through" for n in names_of(servers))


def test_only_server_tools_pass_through_untouched():
    body = anthropic_body(tools=[{"type": "web_search_20250305", "name": "web_search"}])
    assert velthorn.prune_request(body).request == body


@pytest.mark.parametrize("messages", [
    [{"role": "user", "content": ASK_MOVE}],
    [{"role": "tool", "tool_call_id": "t1", "content": "done"}],
    [{"role": "user", "content": [{"type": "tool_result", "tool_use_id": "t1", "content": "done"}]}],
])
def test_messages_sent_again_are_judged_with_the_rest_of_each_body(messages):
    # What the messages say about the shape is kept with them: a body that
    # sends them again beside other tools or a "system" member is judged
    # anew, each outcome as for messages never seen.
    bodies = [{"tools": []}, {"tools": [{"description": "no name"}]}, {"tools": anthropic_tools()},
              {"tools": chat_tools()}, {"system": "s"}, {"system": "s", "tools": chat_tools()}, {"tools": []}]

    def outcome(body):
        try:
            return detect_shape(body)
        except ValueError as exc:
            return str(exc).split(" (")[0]

    fresh = [outcome({**body, "messages": copy.deepcopy(messages)}) for body in bodies]
    assert [outcome({**body, "messages": messages}) for body in bodies] == fresh
    assert len(set(map(str, fresh))) > 1  # the bodies do tell apart


@pytest.mark.parametrize("body, error, message", [
    ([], TypeError, "request must be a dict"),
    ({"model": "m"}, ValueError, 'expected either "messages"'),
    ({"messages": [], "input": "hi"}, ValueError, "not both"),
    ({"messages": "hi", "tools": []}, ValueError, '"messages" is a str'),
    ({"input": 3}, ValueError, '"input" is a int'),
    ({"input": [{"role": "user", "content": "x"}, "y"]}, ValueError, "input item 2 is a str"),
    ({"messages": [], "tools": {"a": 1}}, ValueError, '"tools" is a dict'),
    ({"messages": [{"role": "user", "content": "x"}], "tools": [{"description": "no name"}]},
     ValueError, "no known form"),
    ({"messages": [{"role": "tool", "content": "x"}], "tools": anthropic_tools()}, ValueError, "mixes"),
    ({"system": "s", "messages": [], "tools": chat_tools()}, ValueError, "mixes"),
    ({"input": "x", "tools": chat_tools()}, ValueError, "Chat Completions form"),
    ({"messages": [3], "tools": anthropic_tools()}, ValueError, "message 1 is a int"),
    # a bad function tool beside one the conversation called
    ({"messages": [{"role": "assistant", "content": [{"type": "tool_use", "id": "1", "name": "a", "input": {}}]}],
      "tools": [{"name": "a", "input_schema": {}}, {"name": 3}]}, ValueError, 'tool 2: its "name" is not a string'),
    ({"input": "x", "tools": [{"type": "function", "name": "dup"}, {"type": "function", "name": "dup"}]},
     ValueError, "its name repeats tool 1"),
])
def test_malformed_bodies_are_refused_clearly(body, error, message):
    with pytest.raises(error, match=None) as caught:
        velthorn.prune_request(body)
    assert message in str(caught.value)


@pytest.mark.parametrize("messages, expected", [
    # a bare follow-up takes the ask before it
    ([("user", "Move the quarterly report into the archive folder please"), ("assistant", "Done."),
      ("user", "ok")], "Move the quarterly report"),
    # a turn of tool results only: the latest user text
    ([("user", "List my files"), ("tool", "a.txt b.txt")], "List my files"),
    # no user text at all: the assistant's words, then the tool results
    ([("assistant", "Let me check the stock price"), ("user", "")], "stock price"),
    ([("tool", "report.pdf")], "report.pdf"),
])
def test_the_query_is_never_empty_while_the_conversation_has_text(messages, expected):
    body = {"messages": []}
    for role, text in messages:
        if role == "tool":
            body["messages"].append({"role": "user", "content": [
                {"type": "tool_result", "tool_use_id": "x", "content": text}]})
        else:
            body["messages"].append({"role": role, "content": text})
    query = conversation_query(read_conversation(detect_shape(body), body))
    assert expected in query and query.strip()


def test_a_tool_result_nested_beyond_reading_still_prunes():
    deep = {}
    for _ in range(100_000):
        deep = {"a": deep}
    body = anthropic_in_flight()
    body["messages"][-1]["content"][0]["content"] = deep
    result = velthorn.prune_request(body, ctx=PRUNE_ALL)
    assert "cd" in names_of(result.request["tools"])


FORCE_QUOTE = {"anthropic": {"type": "tool", "name": "stock_quote"},
               "chat": {"type": "function", "function": {"name": "stock_quote"}},
               "responses": {"type": "function", "name": "stock_quote"}}


@pytest.mark.parametrize("form", FORMS)
def test_a_report_read_late_tells_what_its_request_sent(form):
    # The report is made when first read: by then the agent has appended a
    # turn to its messages in place and sent them again, forcing a tool.
    _, in_flight, _ = FORMS[form]
    pruner = velthorn.Pruner(max_tools=2)
    body = in_flight()
    early = velthorn.Pruner(max_tools=2).prune_request(copy.deepcopy(body), PRUNE_ALL).report
    expected = (early.as_dict(), early.removed_chunks)
    late = pruner.prune_request(body, PRUNE_ALL)
    messages = body["input" if form == "responses" else "messages"]
    messages.append({"role": "user", "content": ASK_WEATHER})
    again = pruner.prune_request({**body, "tool_choice": FORCE_QUOTE[form]}, PRUNE_ALL)
    assert {"get_weather", "stock_quote"} <= set(names_of(again.request["tools"]))
    assert (late.report.as_dict(), late.report.removed_chunks) == expected
    assert late.report is late.report


def test_threads_share_a_pruner():
    pruner = velthorn.Pruner(max_tools=2)
    bodies = [make() for _, make, _ in FORMS.values()] * 4
    expected = [names_of(pruner.prune_request(b, PRUNE_ALL).request["tools"]) for b in bodies]
    results = [None] * len(bodies)

    def work(i):
        results[i] = names_of(pruner.prune_request(bodies[i], PRUNE_ALL).request["tools"])

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(bodies))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == expected


def test_called_tools_are_read_in_each_form():
    for _, make, _ in FORMS.values():
        body = make()
        assert read_conversation(detect_shape(body), body).called == ["cd"]


@pytest.mark.parametrize("tools, declared, expected", [
    # the MCP server
    ([("mcp__git__log", ""), ("mcp__git__status", ""), ("mcp__fs__ls", "")], None,
     ["mcp__git", "mcp__git", "mcp__fs"]),
    # a shared preamble of four words or more; a shorter one is no family
    ([("a", "Part of the vehicle system. Starts."), ("b", "Part of the vehicle system. Stops."),
      ("c", "Short one. Stops."), ("d", "Short one. Starts.")], None,
     ["preamble:part of the vehicle system", "preamble:part of the vehicle system", "tool:c", "tool:d"]),
    # a shared first word of the name, but not an action word
    ([("vehicle_lock", ""), ("vehicleStart", ""), ("get_stock", ""), ("get_weather", ""), ("x1", ""), ("x2", ""),
      ("solo", "")], None,
     ["prefix:vehicle", "prefix:vehicle", "tool:get_stock", "tool:get_weather", "tool:x1", "tool:x2", "tool:solo"]),
    # declared groups come first
    ([("mcp__git__log", ""), ("notes", "")], {"work": ["mcp__git__log", "notes"]}, ["declared:work"] * 2),
])
def test_families(tools, declared, expected):
    families = tool_families(tools, declared)
    assert [families[name] for name, _ in tools] == expected


def test_a_bonus_lifts_every_entry_of_a_tool():
    tools = anthropic_tools()
    pruner = velthorn.Pruner(max_tools=1)
    plain = pruner._prune(tools, ASK_WEATHER, PRUNE_ALL)
    lifted = pruner._prune(tools, ASK_WEATHER, PRUNE_ALL, bonus={"stock_quote": 2.0, "unknown": 5.0})
    assert names_of(plain.tools) == ["get_weather"] and names_of(lifted.tools) == ["stock_quote"]
    # Under prune_optional the bonus keeps every optional property of the tool.
    optional = pruner._prune(tools, "ls", {"system_policy": "prune_optional"}, bonus={"get_weather": 1.0})
    weather = next(t for t in optional.tools if t["name"] == "get_weather")
    assert set(weather["input_schema"]["properties"]) == {"city", "unit"}


def test_settings_are_checked_and_change_the_query():
    with pytest.raises(ValueError, match="history"):
        velthorn.RequestSettings(history=-1)
    with pytest.raises(TypeError, match="RequestSettings"):
        velthorn.prune_request(anthropic_body(), settings={"history": 1})
    body = anthropic_in_flight()
    plain = velthorn.prune_request(body, settings=velthorn.RequestSettings(with_assistant=False))
    wordy = velthorn.prune_request(body, settings=velthorn.RequestSettings(with_assistant=True))
    assert "change directory" not in plain.query and "change directory" in wordy.query


WAY_BACK = velthorn.RequestSettings(way_back=True, family_slots=0)


@pytest.mark.parametrize("form", FORMS)
def test_the_way_back_is_offered_only_when_asked_and_tools_were_left_out(form):
    make, _, _ = FORMS[form]
    pruner = velthorn.Pruner(max_tools=1)
    plain = velthorn.prune_request(make(), ctx=PRUNE_ALL, pruner=pruner)
    assert velthorn.FIND_TOOLS not in names_of(plain.request["tools"])
    offered = velthorn.prune_request(make(), ctx=PRUNE_ALL, pruner=pruner, settings=WAY_BACK)
    search = offered.request["tools"][-1]
    assert names_of(offered.request["tools"]) == ["get_weather", velthorn.FIND_TOOLS]
    # In the request's own tool form.
    assert velthorn.detect_format(search) is velthorn.detect_format(make()["tools"][0])
    row = offered.report.tools[-1]
    assert (row.name, row.status, row.before) == (velthorn.FIND_TOOLS, "added", 0) and row.after > 0
    # Nothing left out (prune_optional drops no tool): nothing offered.
    kept = velthorn.prune_request(make(), pruner=pruner, settings=WAY_BACK)
    assert velthorn.FIND_TOOLS not in names_of(kept.request["tools"])


@pytest.mark.parametrize("form, call, arguments", [
    ("anthropic", lambda args: {"role": "assistant", "content": [
        {"type": "tool_use", "id": "f1", "name": "find_tools", "input": args}]}, {"need": "book a flight"}),
    ("chat", lambda args: {"role": "assistant", "content": None, "tool_calls": [
        {"id": "f1", "type": "function", "function": {"name": "find_tools", "arguments": args}}]},
     '{"need": "book a flight"}'),
    ("responses", lambda args: {"type": "function_call", "call_id": "f1", "name": "find_tools", "arguments": args},
     '{"need": "book a flight"}'),
])
def test_the_tools_a_model_finds_come_with_the_next_request(form, call, arguments):
    make, _, _ = FORMS[form]
    body = make()
    answer = velthorn.find_tools(body, arguments)
    assert answer.startswith("Found book_flight")
    result = {"anthropic": {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "f1",
                                                         "content": answer}]},
              "chat": {"role": "tool", "tool_call_id": "f1", "content": answer},
              "responses": {"type": "function_call_output", "call_id": "f1", "output": answer}}[form]
    conversation = "input" if form == "responses" else "messages"
    body[conversation] = body[conversation] + [call(arguments), result]
    sent = velthorn.prune_request(body, ctx=PRUNE_ALL, pruner=velthorn.Pruner(max_tools=1), settings=WAY_BACK)
    assert names_of(sent.request["tools"])[:2] == ["get_weather", "book_flight"]
    assert body["tools"][NAMES.index("book_flight")] in sent.request["tools"]  # whole, as given
    assert velthorn.find_tools(body, {"need": "zzz"}).startswith("No tool matches")
