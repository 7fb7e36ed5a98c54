"""A pruner keeps what it works out of each tool alone (its check, its
catalog form, the form it is sent in, its tokens) for the tool objects that
come again in other requests. What it keeps must never show: a tool changed
in place is worked out anew, and every request prunes, counts and fails
exactly as it does in a pruner that never saw a tool before."""

import copy

import pytest

import velthorn
import velthorn._native as native
from conftest import configure_paths
from velthorn import formats, request as request_module, tool_facts
from velthorn.tool_facts import ToolFacts
from pipeline_support import request

QUERY = "show the commit log of the repository"
CONTEXTS = [None, {"system_policy": "always_include"}, {"system_policy": "prune_all", "mcp_policy": "prune_all"}]


def outcome(result):
    return result.tools, result.report.as_dict()


def schema_of(tool):
    return formats.tool_definition(tool)[formats.schema_member(tool)]


# Changes made in place to a tool object a pruner has seen, in a new list.
CHANGES = {
    "description": lambda t: formats.tool_definition(t).update(description="List the recent commits"),
    "a property removed": lambda t: schema_of(t)["properties"].pop("author"),
    "a property added": lambda t: schema_of(t)["properties"].update(since={"type": "string"}),
    "renamed": lambda t: formats.tool_definition(t).update(name="mcp__git__history"),
    "an int turned into an equal float": lambda t: schema_of(t).update(maxProperties=2.0),
    "its schema member turned into another form's": lambda t: t.update(input_schema=t.pop("inputSchema")),
}


@pytest.mark.parametrize("ctx", CONTEXTS)
@pytest.mark.parametrize("change", CHANGES.values(), ids=CHANGES.keys())
def test_a_tool_changed_in_place_prunes_as_in_a_fresh_pruner(change, ctx):
    tools = request()
    for tool in tools:
        schema_of(tool)["maxProperties"] = 2
    pruner = velthorn.Pruner()
    pruner.prune(tools, QUERY, ctx)
    change(tools[2])  # mcp__git__log
    again = list(tools)  # a new list of the same objects: only the tools themselves tell the change
    assert outcome(pruner.prune(again, QUERY, ctx)) == outcome(velthorn.Pruner().prune(again, QUERY, ctx))


def test_tools_seen_before_are_not_worked_out_again(monkeypatch):
    pruner, tools = velthorn.Pruner(), request()
    pruner.prune(tools, QUERY)
    worked = []
    own_problem = request_module._own_problem
    monkeypatch.setattr(request_module, "_own_problem", lambda t: worked.append(t) or own_problem(t))
    sent_form = velthorn.tool_facts.sent_form
    monkeypatch.setattr(velthorn.tool_facts, "sent_form", lambda t: worked.append(t) or sent_form(t))
    tools = list(tools)
    tools[1] = {**tools[1], "function": {**tools[1]["function"], "description": "Search the manual"}}
    pruned = pruner.prune(tools, QUERY)
    assert worked == [tools[1], tools[1]]  # checked and its form found, the changed tool only
    assert outcome(pruned) == outcome(velthorn.Pruner().prune(tools, QUERY))


# A tool that was fine, broken in place: the failure names it as a fresh
# pruner's does.
BREAKS = {
    "a name that is not a string": (lambda t: t.update(name=5), ValueError),
    "a name another tool has": (lambda t: t.update(name="get_weather"), ValueError),
    "a schema that is not an object": (lambda t: t.update(inputSchema=[1]), ValueError),
    "a number the counter cannot take": (lambda t: t["annotations"].update(big=2 ** 64), ValueError),
    "a key that is not a string": (lambda t: t["annotations"].update({1: "x"}), TypeError),
}


@pytest.mark.parametrize("ctx", CONTEXTS[:2])
@pytest.mark.parametrize("break_it, error", BREAKS.values(), ids=BREAKS.keys())
def test_a_tool_broken_in_place_is_refused_as_in_a_fresh_pruner(break_it, error, ctx):
    tools = request()
    pruner = velthorn.Pruner()
    pruner.prune(tools, QUERY, ctx)
    break_it(tools[2])  # mcp__git__log
    with pytest.raises(error) as fresh:
        velthorn.Pruner().prune(list(tools), QUERY, ctx)
    with pytest.raises(error) as seen:
        pruner.prune(list(tools), QUERY, ctx)
    assert str(seen.value) == str(fresh.value)
    assert "mcp__git__log" in str(seen.value) or "tool 3" in str(seen.value)


def test_a_tool_the_pruner_cannot_remember_is_worked_out_each_time():
    class Definition(dict):
        pass

    tools = request()
    tools[2] = Definition(tools[2])
    pruner = velthorn.Pruner()
    first = outcome(pruner.prune(list(tools), QUERY))
    tools[2]["description"] = "List the recent commits"
    assert outcome(pruner.prune(list(tools), QUERY)) == outcome(velthorn.Pruner().prune(list(tools), QUERY)) != first


def test_a_name_checked_under_one_json_extension_is_checked_again_under_another(default_settings):
    # Which names are usable depends on the extension the catalog's files
    # take: a tool passed before is refused once its name ends with it.
    tools = request()
    tools[2]["name"] = "mcp__git__log.jsn"
    pruner = velthorn.Pruner()
    pruner.prune(tools, QUERY)
    default_settings.configure_path_constants(".md", ".jsn", "schemas/", "schemas", "catalog", "out", (False, True))
    with pytest.raises(ValueError, match=r'tool 3 "mcp__git__log.jsn": its "name" ends with ".jsn"'):
        pruner.prune(list(tools), QUERY)


# Settings a catalog part depends on, each switched on and off between
# calls of velthorn.prune over the same tool objects.
SETTING_SWITCHES = {
    "encoding": (lambda: {"encoding": "o200k_base"}, lambda: {"encoding": "cl100k_base"}),
    "paths": (lambda: configure_paths(decomposed_prefix="parts/", decomposed_root="parts") or {},
              lambda: configure_paths() or {}),
    "process tokenizer": (lambda: native.configure_tokenizer_defaults(encoding="p50k_base") or {},
                          lambda: native.configure_tokenizer_defaults(encoding="cl100k_base") or {}),
}


@pytest.mark.parametrize("name", SETTING_SWITCHES)
def test_a_tools_catalog_part_serves_only_the_settings_it_was_built_under(name, default_settings):
    # velthorn.prune keeps what it works out of each tool for calls of any
    # setting; a tool changed in place between rounds must be read anew.
    # The tools are described as in no other test, so that no catalog of
    # them is cached yet: every call builds.
    tools = request()
    tools[0]["description"] += f" (kept parts, {name})"
    for round in range(2):
        for setting in SETTING_SWITCHES[name]:
            options = setting()
            got = velthorn.prune(list(tools), QUERY, **options)
            assert outcome(got) == outcome(velthorn.Pruner(**options).prune(list(tools), QUERY)), round
        CHANGES["description"](tools[2])


def test_a_schema_the_tool_let_go_of_is_not_read_again():
    # The tool's schema is replaced by an equal copy, then the old object
    # changed: the tool's content is what it was, so it is recognised, and
    # a catalog of it built anew must read the schema it holds now.
    tools = request()
    pruner = velthorn.Pruner()
    pruner.prune(tools, QUERY)
    old = tools[2]["inputSchema"]
    tools[2]["inputSchema"] = copy.deepcopy(old)
    old["properties"].clear()
    again = list(tools)
    again[0] = {**again[0], "description": "Get the weather"}  # a set not built before
    assert outcome(pruner.prune(again, QUERY)) == outcome(velthorn.Pruner().prune(again, QUERY))


def test_the_tools_kept_stay_within_the_bound_even_for_a_larger_request():
    kept = ToolFacts(maxsize=2)
    tools = request()
    forms = tool_facts.sent_forms(tools, kept.of(tools))
    assert len(kept._items) <= 2
    assert tool_facts.sent_forms(tools, kept.of(tools)) == forms == [formats.sent_form(t) for t in tools]
