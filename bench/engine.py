"""The cost of a prune call against the work around it, on the pool of
all 443 distinctly named functions of bfcl_multiple.jsonl under prune_all,
every figure measured side by side in one run (the machine is shared, so
single times are noisy; the ratios of one run are what to read):

- cold: a prune of a tool set never seen (a fresh Pruner, tools under
  names not seen before) against bm25s
  indexing the same tools as whole documents (their JSON) and querying
  them, and against the module's build_catalog_from_tools of the set;
- one tool changed: a prune after one of the 443 tools changed, against
  the cold prune;
- warm: a prune of a cached set against json.dumps of the request's tools
  and against the default selector's scoring step alone, and a warm prune
  for a message never seen before against json.dumps;
- warm under the default and the description policies: a prune of a
  cached set against json.dumps of the request's tools;
- two threads sharing one Pruner on warm requests: throughput against one
  thread, beside the same measure for hashlib.sha256 (which runs without
  the interpreter lock): what two threads can gain on the machine then.

With VELTHORN_BENCH_LARGE=1 also a request of about 20,000 tools (the pool
repeated under new names) under each policy, cold and cached, with the
peak memory of a fresh process against the tools' JSON size.

Run alone: python bench/engine.py"""

import hashlib
import json
import os
import subprocess
import sys
import threading
import time

import velthorn
from velthorn import _native

POLICY = {"system_policy": "prune_all", "mcp_policy": "prune_all"}
DESCRIPTION_POLICY = {"system_policy": "prune_optional_descriptions", "mcp_policy": "prune_all_descriptions"}


def pool(corpus):
    first = {}
    for line in (corpus / "bfcl_multiple.jsonl").read_text().splitlines():
        question = json.loads(line)
        for function in question["function"]:
            first.setdefault(function["name"], function)
    questions = [json.loads(line)["question"][0][0]["content"]
                 for line in (corpus / "bfcl_multiple.jsonl").read_text().splitlines()]
    return list(first.values()), questions


def per_call(fn, args, repeat=3):
    """Best seconds per call of fn over the arguments, of `repeat` passes."""
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        for arg in args:
            fn(arg)
        best = min(best, (time.perf_counter() - start) / len(args))
    return best


def bm25s_whole_tools(tools, query):
    import bm25s

    retriever = bm25s.BM25()
    retriever.index(bm25s.tokenize([json.dumps(t) for t in tools], stopwords="en", show_progress=False),
                    show_progress=False)
    retriever.retrieve(bm25s.tokenize([query], stopwords="en", show_progress=False), k=10, show_progress=False)


def changed_one(tools, i):
    out = list(tools)
    out[i % len(out)] = {**out[i % len(out)], "description": f"{out[i % len(out)].get('description', '')} ({i})"}
    return out


def threads_ratio(pruner, tools, queries, seconds=1.5):
    """Requests per second of two threads sharing `pruner` over those of one."""
    return throughput_ratio(lambda i: pruner.prune(tools, queries[i % len(queries)], POLICY), seconds)


def throughput_ratio(call, seconds=1.5):
    """Calls per second of `call(i)` on two threads at once over those on
    one thread."""
    def rate(n):
        done = [0] * n
        stop = time.perf_counter() + seconds

        def work(k):
            i = 0
            while time.perf_counter() < stop:
                call(i)
                i += 1
            done[k] = i

        threads = [threading.Thread(target=work, args=(k,)) for k in range(n)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return sum(done) / seconds

    return rate(2) / rate(1)


LARGE = """
import json, resource, sys, time
import velthorn
tools = json.loads(sys.stdin.read())
policy = {policy!r}
pruner = velthorn.Pruner()
start = time.perf_counter(); pruner.prune(tools, "find the area of a triangle", policy); cold = time.perf_counter() - start
start = time.perf_counter(); pruner.prune(tools, "convert the currency", policy); warm = time.perf_counter() - start
print(json.dumps([cold, warm, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024]))
"""


def large_rows(tools):
    copies = 20_000 // len(tools) + 1
    big = [{**t, "name": f"{t['name']}_{k}"} for k in range(copies) for t in tools][:20_000]
    text = json.dumps(big)
    out = []
    for label, policy in (("default policies", None),
                          ("description policies", {"system_policy": "prune_optional_descriptions",
                                                    "mcp_policy": "prune_all_descriptions"}),
                          ("prune_all", POLICY)):
        done = subprocess.run([sys.executable, "-c", LARGE.format(policy=policy)], input=text, text=True,
                              capture_output=True, check=True)
        cold, warm, peak = json.loads(done.stdout)
        out.append({"label": f"20,000 tools ({len(text) / 1e6:.1f} MB), {label}",
                    "value": f"cold {cold:.2f} s, cached {warm:.2f} s, peak memory {peak / len(text):.1f}x the JSON",
                    "goal": "memory <= 10x"})
    return out


def rows(ctx):
    if ctx.corpus is None:
        return []
    tools, questions = pool(ctx.corpus)
    queries = questions[:20]
    selector = velthorn.BM25Selector()
    velthorn.Pruner(selector=selector).prune(tools[:3], queries[0], POLICY)  # load the stemmer once

    # Never seen: the engine keeps each tool's share of the catalogs it
    # built, so every cold call gets tools under names of their own.
    fresh_names = iter(range(1_000_000))

    def renamed(tools):
        k = next(fresh_names)
        return [{**t, "name": f"{t['name']}_{k}"} for t in tools]

    cold = per_call(lambda q: velthorn.Pruner(selector=selector).prune(renamed(tools), q, POLICY), queries[:4])
    peer_bm25s = per_call(lambda q: bm25s_whole_tools(tools, q), queries[:4])
    peer_build = per_call(lambda q: _native.build_catalog_from_tools(tools), queries[:4])

    pruner = velthorn.Pruner(selector=selector)
    pruner.prune(tools, queries[0], POLICY)
    variants = iter(range(1, 1_000_000))
    one_changed = per_call(lambda q: pruner.prune(changed_one(tools, next(variants)), q, POLICY), queries[:4])

    warm_pruner = velthorn.Pruner(selector=selector)
    warm_pruner.prune(tools, queries[0], POLICY)
    warm = per_call(lambda q: warm_pruner.prune(tools, q, POLICY), queries)
    # The twenty questions come again and again above; an agent's messages
    # are mostly new, so the query's analysis is not found kept.
    fresh_messages = iter(range(1_000_000))
    warm_new = per_call(lambda q: warm_pruner.prune(tools, f"{q} {next(fresh_messages)}", POLICY), queries)
    dumps = per_call(lambda q: json.dumps(tools), queries)
    built = next(iter(warm_pruner.cache._items.values()))
    score = built.prepared(selector, selector.prepare)
    scoring = per_call(score, queries)
    two = threads_ratio(warm_pruner, tools, queries)
    # The same warm prune under the other policies: the pool's tools are
    # system tools, so the default policies prune their optional properties
    # and the description policies give every tool all its properties back.
    warm_under = {}
    for label, policy in (("default policies", None), ("description policies", DESCRIPTION_POLICY)):
        policy_pruner = velthorn.Pruner(selector=selector)
        policy_pruner.prune(tools, queries[0], policy)
        warm_under[label] = per_call(lambda q: policy_pruner.prune(tools, q, policy), queries)
    # What two threads can gain on this machine at the moment: a C routine
    # that lets the interpreter lock go for all of its work.
    text = json.dumps(tools).encode()
    control = throughput_ratio(lambda i: hashlib.sha256(text).digest(), seconds=0.5)

    out = [
        {"label": "cold prune, 443 tools", "ours_s": cold, "peer_s": peer_bm25s,
         "peer": "bm25s whole tools, index + query", "goal": "<= 1.0x"},
        {"label": "cold prune, 443 tools", "ours_s": cold, "peer_s": peer_build,
         "peer": "build_catalog_from_tools", "goal": "<= 2x"},
        {"label": "one tool of 443 changed", "ours_s": one_changed, "peer_s": cold, "peer": "cold prune",
         "goal": "<= 0.1x"},
        {"label": "warm prune, 443 tools", "ours_s": warm, "peer_s": dumps, "peer": "json.dumps of the tools",
         "goal": "<= 0.1x"},
        {"label": "warm prune, 443 tools", "ours_s": warm, "peer_s": scoring, "peer": "BM25 scoring step",
         "goal": "<= 1.5x"},
        {"label": "warm prune, a message never seen", "ours_s": warm_new, "peer_s": dumps,
         "peer": "json.dumps of the tools", "goal": ""},
        *({"label": f"warm prune, 443 tools, {label}", "ours_s": seconds, "peer_s": dumps,
           "peer": "json.dumps of the tools", "goal": "<= 0.1x"} for label, seconds in warm_under.items()),
        {"label": "two threads, one Pruner, warm", "value": f"{two:.2f}x one thread's throughput",
         "goal": ">= 1.7x"},
        {"label": "  control: two threads of hashlib.sha256", "value": f"{control:.2f}x one thread's throughput",
         "goal": "(machine's parallelism)"},
    ]
    if os.environ.get("VELTHORN_BENCH_LARGE"):
        out += large_rows(tools)
    return out


if __name__ == "__main__":
    from run import Context, format_seconds

    for row in rows(Context):
        if "value" in row:
            print(f"{row['label']}: {row['value']}  {row.get('goal', '')}")
        else:
            print(f"{row['label']}: {format_seconds(row['ours_s'])} vs {format_seconds(row['peer_s'])} "
                  f"= {row['ours_s'] / row['peer_s']:.2f}x ({row['peer']})  {row.get('goal', '')}")
