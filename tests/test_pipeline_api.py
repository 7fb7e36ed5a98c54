"""velthorn.prune and velthorn.Pruner end to end: policies, tool forms,
order, whole-tool selection, the report, input checks, selectors, the
names-based path, the catalog cache and threads."""

import copy
import random
import threading

import pytest

import velthorn
import velthorn._native as native
from pipeline_support import GIT_LOG, GIT_STATUS, SEARCH, SEND, WEATHER, names, props, random_tools, request, schema

QUERY = "weather in Lisbon in celsius"


def test_default_policies_prune_optional_properties_and_whole_mcp_tools():
    result = velthorn.prune(request(), QUERY)
    # System tools keep their required properties and the optional ones the
    # message is about; MCP tools (prune_all) nothing matched are dropped.
    assert names(result.tools) == ["get_weather", "search_docs", "send_email"]
    assert [props(t) for t in result.tools] == [["city", "unit"], ["query"], ["to"]]


def test_tools_come_back_in_the_form_and_with_the_members_they_were_given():
    weather, search, send = velthorn.prune(request(), QUERY).tools
    assert weather["cache_control"] == {"type": "ephemeral"} and "input_schema" in weather
    assert weather["description"] == WEATHER["description"]
    assert search["type"] == "function" and set(search["function"]) == {"name", "description", "parameters"}
    assert send["strict"] is False and "parameters" in send and "function" not in send
    assert velthorn.detect_format(weather) is velthorn.ToolFormat.ANTHROPIC
    assert velthorn.detect_format(search) is velthorn.ToolFormat.OPENAI_FUNCTION
    assert velthorn.detect_format(send) is velthorn.ToolFormat.OPENAI_FLAT
    assert velthorn.detect_format(GIT_LOG) is velthorn.ToolFormat.MCP


def test_pass_through_tools_keep_their_places_unchanged():
    tools = request()
    result = velthorn.prune(tools, "show the commit log", ctx={"system_policy": "always_include"}, max_tools=1)
    assert names(result.tools) == ["get_weather", "search_docs", "mcp__git__log", "send_email"]
    for sent in (result.tools[0], result.tools[1], result.tools[3]):
        assert any(sent is original for original in tools)
    assert props(result.tools[2]) == ["author", "repo"]  # a tool kept under prune_all is sent whole
    assert [t.status for t in result.report.tools] == ["passed through", "passed through", "pruned",
                                                       "passed through", "dropped"]


def test_always_include_everywhere_returns_the_request_as_given():
    tools = request()
    result = velthorn.prune(tools, QUERY, ctx=native.PolicyContext("always_include", "always_include"))
    assert all(a is b for a, b in zip(result.tools, tools)) and len(result.tools) == len(tools)
    assert result.report.tokens_saved == 0


@pytest.mark.parametrize("max_tools, kept", [(1, ["mcp__git__log"]), (2, ["mcp__git__log", "mcp__git__status"])])
def test_max_tools_keeps_the_best_scored_tools_under_prune_all(max_tools, kept):
    result = velthorn.prune(request(), "show the commit log of the repository status",
                            ctx={"system_policy": "prune_all"}, max_tools=max_tools)
    assert names(result.tools) == kept
    # A kept tool under prune_all is sent whole.
    assert props(result.tools[0]) == ["author", "repo"]


# Twenty tools, the even ones scored alike and above the odd ones: enough for
# a sort that does not keep equal keys in order to pick another three.
MANY = [{"name": f"tool_{i:02}", "input_schema": schema(["x"], x={"type": "string"})} for i in range(20)]


@pytest.mark.parametrize("even, odd, max_tools, kept", [
    (0.5, 0.4, 3, ["tool_00", "tool_02", "tool_04"]),  # equal scores: the first tools of the request
    # Below the rerank threshold: not kept, however many were asked for.
    (0.5, 0.002, 20, [f"tool_{i:02}" for i in range(0, 20, 2)]),
])
def test_the_whole_tools_kept_break_ties_in_order_and_reach_the_threshold(even, odd, max_tools, kept):
    def alternating(query, entries):
        return [(odd if int(e["full_schema"]["name"][-2:]) % 2 else even) if "full_schema" in e else 1.0
                for e in entries]

    result = velthorn.prune(copy.deepcopy(MANY), QUERY, ctx={"system_policy": "prune_all"}, max_tools=max_tools,
                            selector=alternating)
    assert names(result.tools) == kept


def test_description_policy_reinstates_once():
    # Neither MCP tool matches: under prune_all_descriptions each comes back
    # as its root chunk without descriptions and without optional properties.
    result = velthorn.prune(request(), QUERY, ctx={"mcp_policy": "prune_all_descriptions"})
    git_log = result.tools[names(result.tools).index("mcp__git__log")]
    assert props(git_log) == ["repo"] and "description" not in git_log
    assert git_log["annotations"] == {"readOnlyHint": True}


def test_a_tool_left_without_properties_gets_its_best_optional_ones_back():
    lister = {"name": "list_files", "description": "List files",
              "input_schema": schema([], path={"type": "string"}, recursive={"type": "boolean"},
                                     pattern={"type": "string"}, hidden={"type": "boolean"})}
    result = velthorn.prune([lister], QUERY)
    assert len(props(result.tools[0])) == native.runtime_empty_optional_fallback_k()


def test_report_counts_tokens_before_and_after():
    tools = request()
    report = velthorn.prune(tools, QUERY).report
    assert report.tokens_before == sum(native.count_json_tokens(t) for t in tools)
    result = velthorn.prune(tools, QUERY)
    assert report.tokens_after == sum(native.count_json_tokens(t) for t in result.tools)
    assert [t.name for t in report.tools] == names(tools)
    assert report.counts("dropped") == 2 and 0 < report.saved_ratio < 1
    table = report.table().splitlines()
    assert table[0].split() == ["tool", "status", "before", "after", "saved"]
    assert table[-1].startswith("total (3 of 5 tools sent)") and str(report.tokens_before) in table[-1]
    removed = {e["file_path"].rsplit("/", 2)[-2:][-1] for e in report.removed_chunks["json"]}
    assert {"days.json", "limit.json", "subject.json"} <= removed


BAD_TOOLS = [
    ([WEATHER, "x"], ["tool 2: is a str"]),
    ([WEATHER, {"description": "no name"}], ['tool 2: it has no "name"']),
    ([{"name": ""}], ['tool 1: its "name" is empty']),
    ([{"name": "a/b"}], ['tool 1 "a/b": its "name"']),
    ([WEATHER, copy.deepcopy(WEATHER)], ['tool 2 "get_weather": its name repeats tool 1']),
    ([{"name": "t", "input_schema": [1]}], ['tool 1 "t": its "input_schema" is not an object']),
    ([{"name": 5}, {"name": "ok"}, 7], ['tool 1: its "name" is not a string', "tool 3: is a int"]),
    # Names the catalog's files cannot give back.
    ([{"name": "mcp__a.json"}, {"name": "a.json.json"}, {"name": "metadata"}, {"name": "a.JSON"}],
     ['tool 1 "mcp__a.json": its "name" ends with ".json"', 'tool 2 "a.json.json": its "name" ends with ".json"',
      'tool 3 "metadata": its "name" "metadata" is taken by the catalog\'s own metadata files']),
]


@pytest.mark.parametrize("tools, problems", BAD_TOOLS)
def test_tools_that_cannot_be_pruned_are_each_named(tools, problems):
    with pytest.raises(ValueError) as raised:
        velthorn.prune(tools, QUERY)
    message = str(raised.value)
    for problem in problems:
        assert problem in message
    assert message.count("\n") == len(problems)


def test_the_json_extension_that_names_refuse_is_the_configured_one():
    pruner = velthorn.Pruner()
    jsn, json_ = [dict(WEATHER, name="weather.jsn")], [dict(WEATHER, name="weather.json")]
    ctx = {"system_policy": "prune_all"}
    assert [t["name"] for t in pruner.prune(jsn, QUERY, ctx).tools] == ["weather.jsn"]
    with pytest.raises(ValueError, match='tool 1 "weather.json": its "name" ends with ".json"'):
        pruner.prune(json_, QUERY, ctx)
    native.configure_path_constants(".md", ".jsn", "schemas/decomposed/", "schemas/decomposed", "catalog",
                                    "catalog", (False, True))
    # The same tools, seen before under the other extension, are checked again.
    with pytest.raises(ValueError, match='tool 1 "weather.jsn": its "name" ends with ".jsn"'):
        pruner.prune(jsn, QUERY, ctx)
    assert [t["name"] for t in pruner.prune(json_, QUERY, ctx).tools] == ["weather.json"]


@pytest.mark.parametrize("call, error, text", [
    (lambda: velthorn.prune({"tools": []}, QUERY), TypeError, "list of tool definitions"),
    (lambda: velthorn.prune([WEATHER], b"query"), TypeError, "query must be a str"),
    (lambda: velthorn.prune([WEATHER], QUERY, ctx={"system": "prune_all"}), ValueError, "unknown ctx key"),
    (lambda: velthorn.prune([WEATHER], QUERY, ctx={"system_policy": "prune"}), ValueError, "invalid policy: prune"),
    (lambda: velthorn.prune([WEATHER], QUERY, ctx={"per_tool": {"a": "x"}}), ValueError, "invalid policy: x"),
    (lambda: velthorn.prune([WEATHER], QUERY, ctx={"tool_kind": "MCP"}), ValueError, "invalid tool_kind"),
    (lambda: velthorn.prune([WEATHER], QUERY, ctx=["prune_all"]), TypeError, "ctx must be"),
    (lambda: velthorn.Pruner(max_tools=0), ValueError, "max_tools"),
    (lambda: velthorn.Pruner(encoding="cl100k"), ValueError, "unsupported tiktoken encoding: cl100k"),
    (lambda: velthorn.Pruner(selector="bm25"), TypeError, "selector must be callable"),
])
def test_bad_arguments_are_refused_clearly(call, error, text):
    with pytest.raises(error, match=text):
        call()


def test_an_empty_request_gives_an_empty_result():
    result = velthorn.prune([], QUERY)
    assert result.tools == [] and result.report.tokens_before == 0 and result.report.saved_ratio == 0.0


def test_a_custom_selector_sees_every_kind_of_entry_and_decides():
    seen = []

    def keep_everything(query, entries):
        seen.extend(e.get("language", "tool") for e in entries)
        return [1.0] * len(entries)

    tools = request()
    result = velthorn.prune(tools, QUERY, selector=keep_everything)
    assert set(seen) == {"json", "markdown", "tool"}
    assert [props(t) for t in result.tools] == [props(t) for t in tools]


@pytest.mark.parametrize("scores, text", [(lambda n: [0.5] * (n + 1), "scores for"),
                                          (lambda n: [2.0] * n, "outside"),
                                          (lambda n: [float("nan")] * n, "outside")])
def test_a_selector_with_bad_scores_is_refused(scores, text):
    with pytest.raises(ValueError, match=text):
        velthorn.prune(request(), QUERY, selector=lambda query, entries: scores(len(entries)))


def test_bm25_scores_are_normalised_per_kind():
    entries = [{"language": "markdown", "content": "celsius"}, {"language": "markdown", "content": "kelvin"},
               {"full_schema": {"name": "get_weather", "description": "weather", "inputSchema": {}}},
               {"full_schema": {"name": "send", "description": "send mail", "inputSchema": {}}}]
    assert velthorn.BM25Selector()("weather in celsius", entries) == [1.0, 0.0, 1.0, 0.0]
    assert isinstance(velthorn.BM25Selector(), velthorn.Selector)


def test_names_based_pruning():
    result = velthorn.Pruner().prune_from_names(
        request(), {"tools": ["get_weather", "mcp__git__log"], "properties": {"get_weather": ["days"]}})
    # The system tools not named keep their required properties, as under prune.
    assert names(result.tools) == ["get_weather", "search_docs", "mcp__git__log", "send_email"]
    assert [props(t) for t in result.tools] == [["city", "days"], ["query"], ["repo"], ["to"]]
    with pytest.raises(ValueError, match='"tools" array'):
        velthorn.Pruner().prune_from_names(request(), {"properties": {}})


def test_catalogs_are_cached_by_content_and_settings():
    pruner = velthorn.Pruner()
    tools = request()
    first = pruner.prune(tools, QUERY)
    pruner.prune(copy.deepcopy(tools), "another message")
    assert len(pruner.cache) == 1
    tools[0]["input_schema"]["properties"]["unit"]["enum"].append("kelvin")
    changed = pruner.prune(tools, QUERY)
    assert len(pruner.cache) == 2
    assert changed.tools[0]["input_schema"]["properties"]["unit"]["enum"] != \
        first.tools[0]["input_schema"]["properties"]["unit"]["enum"]
    native.configure_path_constants(".md", ".json", "parts/decomposed/", "parts/decomposed", "catalog", "catalog",
                                    (False, True))
    pruner.prune(tools, QUERY)
    assert len(pruner.cache) == 3


def test_an_encoding_counts_the_report_with_it():
    tools = request()
    report = velthorn.prune(tools, QUERY, encoding="o200k_base").report
    native.configure_tokenizer_defaults(encoding="o200k_base")
    assert report.tokens_before == sum(native.count_json_tokens(t) for t in tools)
    assert report.encoding == "o200k_base"


def test_a_report_read_later_keeps_the_counts_of_its_call():
    tools = request()
    native.configure_tokenizer_defaults(encoding="cl100k_base")
    expected = [native.count_json_tokens(t) for t in tools]
    report = velthorn.Pruner().prune(tools, QUERY).report
    native.configure_tokenizer_defaults(encoding="o200k_base")
    assert [row.before for row in report.tools] == expected


def test_one_pruner_answers_each_context_for_the_same_tools():
    """What a pruner keeps per request content must also be told apart by
    the request's policies."""
    pruner = velthorn.Pruner(max_tools=1)
    tools = request()
    answers = {}
    for ctx in ({"system_policy": "prune_all", "mcp_policy": "prune_all"}, {"system_policy": "always_include",
                "mcp_policy": "always_include"}, None, {"system_policy": "prune_all", "mcp_policy": "prune_all"}):
        answers.setdefault(repr(ctx), []).append(names(pruner.prune(tools, QUERY, ctx).tools))
    assert answers[repr(None)] == [names(velthorn.Pruner(max_tools=1).prune(tools, QUERY).tools)]
    assert answers[repr({"system_policy": "always_include", "mcp_policy": "always_include"})] == [names(tools)]
    first, again = answers[repr({"system_policy": "prune_all", "mcp_policy": "prune_all"})]
    assert first == again and len(first) == 1


# The engine keeps the interpreter lock for the prune of a small catalog
# and lets it go for a large one (120 random tools give over 500 entries):
# threads get the same tools and counts either way.
@pytest.mark.parametrize("tools", [request, lambda: random_tools(random.Random(7), 120)], ids=["small", "large"])
@pytest.mark.parametrize("ctx", [None, {"system_policy": "prune_all", "mcp_policy": "prune_all"}])
def test_one_pruner_serves_many_threads(tools, ctx):
    pruner = velthorn.Pruner()
    queries = [QUERY, "show the commit log", "send an email", "search the documentation", "sort the repo by date"]
    expected = {q: (pruner.prune(tools(), q, ctx).tools, pruner.prune(tools(), q, ctx).report.tokens_after)
                for q in queries}
    failures = []

    def work(query):
        for _ in range(5):
            result = pruner.prune(tools(), query, ctx)
            if (result.tools, result.report.tokens_after) != expected[query]:
                failures.append(query)

    threads = [threading.Thread(target=work, args=(q,)) for q in queries]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_pruners_with_different_encodings_do_not_mix_their_counts():
    tools = request()
    counts = {}
    for encoding in ("cl100k_base", "r50k_base"):
        native.configure_tokenizer_defaults(encoding=encoding)
        counts[encoding] = sum(native.count_json_tokens(t) for t in tools)
    assert counts["cl100k_base"] != counts["r50k_base"]
    pruners = {e: velthorn.Pruner(encoding=e) for e in counts}
    failures = []

    def work(encoding):
        for _ in range(4):
            if pruners[encoding].prune(tools, QUERY).report.tokens_before != counts[encoding]:
                failures.append(encoding)

    threads = [threading.Thread(target=work, args=(e,)) for e in counts for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_chunks_lost_to_key_collisions_are_warned_about():
    twins = {"name": "pick", "input_schema": {"type": "object", "anyOf": [
        {"properties": {"x": {"type": "string"}}}, {"properties": {"x": {"type": "integer"}}}]}}
    with pytest.warns(velthorn.collisions.CatalogKeyCollisionWarning, match="'pick'"):
        velthorn.Pruner().prune([twins], QUERY)
