"""The engine's catalogs are assembled from per-tool parts kept between
builds: a catalog whose tools were built before, in other sets, orders or
company, equals the catalog the module builds anew from the same tools,
under every setting a part depends on, key collisions included."""

import copy
import random

import pytest

import velthorn
import velthorn._native as native
from conftest import configure_paths
from pipeline_support import WEATHER, on_threads, random_tools, request
from velthorn.encoding import token_setting
from velthorn.engine import engine
from velthorn.formats import to_catalog_tool

# A tool whose root key is another tool's chunk key, and one whose branches
# give two chunks one key: later files replace earlier ones.
COLLIDING = [{"name": "get_weather/days", "description": "a root that is another tool's chunk"},
             {"name": "pick", "input_schema": {"type": "object", "anyOf": [
                 {"properties": {"x": {"type": "string"}}}, {"properties": {"x": {"type": "integer"}}}]}}]


def fresh(tools):
    """The catalog the module builds from the tools, in the process setting."""
    converted = native.anthropic_tools_to_catalog_entries(tools)
    return native.build_catalog_index(converted["entries"], converted["enums"])


def tool_sets():
    rng = random.Random(5)
    base = [to_catalog_tool(t) for t in request()] + random_tools(rng, 12)
    changed = copy.deepcopy(base)
    changed[3]["description"] = "Show the log, newest first"
    changed[7]["input_schema"] = {"type": "object", "properties": {"extra": {"type": "string", "enum": ["a", "b"]}}}
    return [base, changed, base[::-1], base[:5] + random_tools(rng, 3) + base[5:], base + COLLIDING,
            COLLIDING + base[:2], base[:1], []]


def test_a_catalog_of_parts_equals_one_built_anew():
    for tools in tool_sets():
        index, replaced = engine.build_catalog(tools, token_setting(None))
        expected = fresh(tools)
        assert index.files == expected["files"] and index.tools == expected["tools"]
        assert bool(replaced) == any(t.get("name") in ("pick", "get_weather/days") for t in tools)


def test_a_catalog_of_the_parts_kept_per_tool_equals_one_built_anew():
    """A tool handed back with the part built of it is taken from the part
    and not read at all (here it is an empty object, which would be
    skipped); one without a part is read."""
    for tools in tool_sets():
        _, _, parts = engine.build_catalog_parts(tools, token_setting(None), [None] * len(tools))
        stand_ins = [{} if part is not None else tool for tool, part in zip(tools, parts)]
        index, replaced, again = engine.build_catalog_parts(stand_ins, token_setting(None), parts)
        expected = fresh(tools)
        assert index.files == expected["files"] and index.tools == expected["tools"]
        assert bool(replaced) == any(t.get("name") in ("pick", "get_weather/days") for t in tools)
        assert [p is None for p in again] == [p is None for p in parts]


@pytest.mark.parametrize("call, error", [
    (lambda parts: engine.build_catalog_parts((), token_setting(None), []), TypeError),
    (lambda parts: engine.build_catalog_parts(request(), token_setting(None), parts[:-1]), ValueError),
    (lambda parts: engine.build_catalog_parts(request(), token_setting(None), ["not a part"] + parts[1:]), ValueError),
    (lambda parts: engine.build_catalog_parts(request(), token_setting(None),
                                              [engine.bm25_term_store()] + parts[1:]), ValueError),
    (lambda parts: engine.build_catalog_parts(request(), ("no_such_encoding", False), parts), ValueError),
])
def test_the_build_from_kept_parts_refuses_what_it_cannot_use(call, error):
    tools = [to_catalog_tool(t) for t in request()]
    _, _, parts = engine.build_catalog_parts(tools, token_setting(None), [None] * len(tools))
    with pytest.raises(error):
        call(parts)


@pytest.mark.parametrize("change", [
    lambda: configure_paths(decomposed_prefix="parts/", decomposed_root="parts"),
    lambda: configure_paths(json_ext=".jsn", md_ext=".txt"),
    lambda: native.configure_tokenizer_defaults(encoding="o200k_base"),
    lambda: native.configure_tokenizer_defaults(allowed_special="none"),
])
def test_parts_are_not_reused_across_the_settings_they_depend_on(change):
    tools = tool_sets()[0] + [{"name": "special", "description": "x <|endoftext|> " * 40}]
    engine.build_catalog(tools, token_setting(None))  # parts under the defaults
    _, _, kept = engine.build_catalog_parts(tools, token_setting(None), [None] * len(tools))
    change()
    index, _ = engine.build_catalog(tools, token_setting(None))
    expected = fresh(tools)
    assert index.files == expected["files"] and index.tools == expected["tools"]
    # Parts kept with the tools under the defaults are not taken either.
    index, _, _ = engine.build_catalog_parts(tools, token_setting(None), kept)
    assert index.files == expected["files"] and index.tools == expected["tools"]


def test_a_pruner_given_one_changed_tool_prunes_as_a_fresh_one():
    tools = request()
    pruner = velthorn.Pruner()
    pruner.prune(tools, "weather in Lisbon")
    changed = request()
    changed[0] = {**WEATHER, "description": "Get the weather and the forecast days for a city"}
    for query in ("forecast days in Lisbon", "search the docs"):
        again = pruner.prune(changed, query)
        anew = velthorn.Pruner().prune(changed, query)
        assert again.tools == anew.tools and again.report.tools == anew.report.tools


def test_a_prepared_catalog_outlives_the_chunk_lists_its_handle_drops():
    # The prepared catalog recomposes from the chunks the handle parsed;
    # exporting under another prefix replaces the handle's lists, and the
    # prepared catalog must still hold the ones it reads.
    tools = request()
    pruner = velthorn.Pruner()
    first = pruner.prune(tools, "weather in Lisbon", {"system_policy": "prune_optional_descriptions"})
    (built,) = pruner.cache._items.values()
    for prefix in ("elsewhere", "again/elsewhere"):
        native.catalog_index_to_catalog_dict(built.index, prefix)
    for query in ("weather in Lisbon", "forecast days"):
        again = pruner.prune(tools, query, {"system_policy": "prune_optional_descriptions"})
        anew = velthorn.Pruner().prune(tools, query, {"system_policy": "prune_optional_descriptions"})
        assert again.tools == anew.tools and again.report.tools == anew.report.tools
    assert first.tools == velthorn.Pruner().prune(tools, "weather in Lisbon",
                                                  {"system_policy": "prune_optional_descriptions"}).tools


# A tool set's outcomes: for each query and policy setting the tools sent
# and the report, and the default selector's scores over the catalog's
# entries. Run in a fresh process it shows what a catalog built from
# nothing gives; in this one, after earlier sets, what a catalog assembled
# from kept tool parts and stemmed words gives.
OUTCOMES = """
import json, sys
import velthorn
from pipeline_support import built_catalog

def outcomes(tools, queries, policies, pruner=None):
    score = velthorn.BM25Selector()._prepare_catalog(built_catalog(tools).index)
    pruner = pruner or velthorn.Pruner(max_tools=2)
    return [[score(q).tolist()] + [[r.tools, r.report.as_dict()] for r in
                                   (pruner.prune(tools, q, p) for p in policies)] for q in queries]

if __name__ == "__main__":
    print(json.dumps(outcomes(*json.loads(sys.stdin.read()))))
"""

CHANGE_QUERIES = ["weather in Lisbon in celsius", "forecast days", "search the docs page size", "red green owner"]
CHANGE_POLICIES = [None, {"system_policy": "prune_all", "mcp_policy": "prune_all"},
                   {"system_policy": "prune_optional_descriptions"}]


def changed_sets():
    """A tool set, then the same after each kind of change, each set built
    after the ones before it."""
    rng = random.Random(26)
    base = request() + [{"name": t["name"], "description": t.get("description", ""),
                         "input_schema": t["input_schema"]} for t in random_tools(rng, 8)]
    described = copy.deepcopy(base)
    described[2]["description"] = "Search the documentation, newest pages first"
    renamed = copy.deepcopy(described)
    renamed[4]["name"] = "renamed_tool"
    return {"base": base, "one described anew": described, "one renamed": renamed,
            "one added": renamed[:3] + random_tools(rng, 1) + renamed[3:],
            "one removed": renamed[:1] + renamed[2:], "reordered": renamed[::-1]}


def test_a_catalog_assembled_after_changes_scores_and_prunes_as_one_built_fresh():
    import json

    namespace = {"__name__": "outcomes"}
    exec(OUTCOMES, namespace)
    sets = changed_sets()
    # Each fresh process sees one set only, so nothing of it is reused.
    fresh_runs = {label: fresh_process() for label in sets}
    differing = []
    for label, tools in sets.items():
        reused = json.loads(json.dumps(namespace["outcomes"](tools, CHANGE_QUERIES, CHANGE_POLICIES)))
        if reused != fresh_outcomes(fresh_runs[label], tools):
            differing.append(label)
    assert differing == []


def fresh_process():
    """A process that prints the outcomes of the tool set it is sent."""
    import os
    import pathlib
    import subprocess
    import sys

    here = pathlib.Path(__file__).resolve().parent
    env = {**os.environ, "PYTHONPATH": os.pathsep.join([str(here), os.environ.get("PYTHONPATH", "")])}
    return subprocess.Popen([sys.executable, "-c", OUTCOMES], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True, env=env)


def fresh_outcomes(process, tools):
    import json

    out, _ = process.communicate(json.dumps([tools, CHANGE_QUERIES, CHANGE_POLICIES]))
    assert process.returncode == 0
    return json.loads(out)


# Changes an agent makes to the very tool objects it sends again.
IN_PLACE_CHANGES = {
    "as first sent": lambda tools: None,
    "a description": lambda tools: tools[2].update(description="Search the documentation, newest pages first"),
    "a nested description": lambda tools: tools[0]["input_schema"]["properties"]["days"].update(
        description="how many days of forecast, up to fourteen"),
    "an enum value added": lambda tools: tools[0]["input_schema"]["properties"]["unit"]["enum"].append("kelvin"),
    "a name": lambda tools: tools[3].update(name="send_mail"),
    "a tool added": lambda tools: tools.append({"name": "get_tide", "description": "Tide times for a harbour",
                                                "input_schema": {"type": "object", "properties": {
                                                    "harbour": {"type": "string"}}}}),
    "a tool removed": lambda tools: tools.pop(1),
}


def test_a_pruner_kept_while_its_tools_change_in_place_prunes_as_fresh_ones():
    """One pruner and one list of tool objects, changed in place between
    requests: every change is seen, and each request scores, prunes and
    counts as a fresh process given the same tools does."""
    import json

    namespace = {"__name__": "outcomes"}
    exec(OUTCOMES, namespace)
    tools = changed_sets()["base"]
    pruner = velthorn.Pruner(max_tools=2)
    runs, differing = [], []
    for label, change in IN_PLACE_CHANGES.items():
        change(tools)
        runs.append((label, fresh_process(), json.loads(json.dumps(tools)),
                     json.loads(json.dumps(namespace["outcomes"](tools, CHANGE_QUERIES, CHANGE_POLICIES, pruner)))))
    for label, process, sent, reused in runs:
        if reused != fresh_outcomes(process, sent):
            differing.append(label)
    assert differing == []


def test_threads_sharing_a_pruner_over_tool_sets_that_each_changed_one_tool_prune_as_fresh_pruners():
    """One pruner, its kept tool parts and the selector's kept terms serve
    threads whose tool sets each differ from the shared tools by one."""
    base = changed_sets()["base"]
    variants = []
    for k in range(8):
        tools = list(base)
        tools[k % len(tools)] = {**tools[k % len(tools)], "description": f"Changed by variant {k}, now fetching data"}
        variants.append(tools)
    queries = ["fetch the data", "weather in Lisbon in celsius"]
    expected = {(k, q): velthorn.Pruner(max_tools=2).prune(tools, q, CHANGE_POLICIES[1]).tools
                for k, tools in enumerate(variants) for q in queries}
    pruner = velthorn.Pruner(max_tools=2, cache_size=2)  # so that the threads keep building
    pruner.prune(base, queries[0], CHANGE_POLICIES[1])
    failures = []

    def work(offset):
        for round in range(len(variants)):
            k = (offset + round) % len(variants)
            for q in queries:
                if pruner.prune(variants[k], q, CHANGE_POLICIES[1]).tools != expected[(k, q)]:
                    failures.append((k, q))

    on_threads(work, 4)
    assert failures == []
