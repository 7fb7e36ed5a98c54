"""Retrieval: recomposing pruned tools and loading catalogs.

Request row: retrieve_tools on the GitHub MCP catalog (117 tools) held as a
NativeCatalogIndex, for a realistic selection (the root chunks of 10 tools,
a third of their optional chunks and of their enum files, all scored),
against merely moving its result through Python (json.loads(json.dumps())).
Scaling row: the same selection against a 5,000-tool NativeCatalogIndex
that holds the same 10 tools, against the 117-tool catalog; the first call
on a fresh 5,000-tool handle, which prepares the handle's retrieval view,
is reported as a figure. Load row: load_catalog of the written 5,000-tool
catalog against a Python loop of os.walk and json.load (Markdown files
read as text) over the same directory. Threads row: two threads running
requests at once against one thread, with the same measure for
hashlib.sha256 as a control of what the machine offers at the moment."""

import hashlib
import json
import os
import random
import sys
import tempfile
import time

import velthorn._native as native

from catalog import corpus_tools
from tokens import two_threads

CATALOG_TOOLS = 5000
SELECTED_TOOLS = 10


def native_index(tools):
    built = native.build_catalog_from_tools(tools)
    return native.NativeCatalogIndex.from_parts(built["tools"], built["files"])


def selection(catalog, tools, rng):
    """The root chunks of the tools, a third of their optional chunks and of
    their enum files, with the scores a reranker would give."""
    names = {t["name"] for t in tools}
    enum_texts = set()
    for tool in tools:
        enum_texts.update(str(v) if not isinstance(v, str) else v for v in native.collect_enums(tool["inputSchema"]))
    json_entries, md_entries = [], []
    for e in catalog["json"]:
        key = native.to_decomposed_key(e["file_path"])
        tool_id = native.tool_id_from_decomposed_rel(key)
        if tool_id not in names:
            continue
        is_root = native.get_root_tool_key(key) == key
        if is_root or rng.random() < 1 / 3:
            json_entries.append(dict(e, score=1.0 if is_root else round(rng.random(), 3)))
    for e in catalog["md"]:
        if e["content"] in enum_texts and rng.random() < 1 / 3:
            md_entries.append(dict(e, score=round(rng.random(), 3)))
    return {"json": json_entries, "md": md_entries}


def large_tools(github, bfcl, n=CATALOG_TOOLS):
    """The GitHub tools under their own names, then renamed corpus tools up
    to n, so every tool has its own files."""
    pool = github + bfcl
    extra = [dict(pool[i % len(pool)], name=f"{pool[i % len(pool)]['name']}__{i}") for i in range(n - len(github))]
    return github + extra


def python_load(root):
    """What load_catalog does, the plain Python way."""
    out = {"json": [], "md": []}
    for dirpath, _, filenames in os.walk(root, followlinks=True):
        if "decomposed" not in dirpath:
            continue
        for name in filenames:
            path = os.path.join(dirpath, name)
            if name.endswith(".json"):
                with open(path, encoding="utf-8") as f:
                    out["json"].append({"file_path": path, "content": json.load(f)})
            elif name.endswith(".md"):
                with open(path, encoding="utf-8") as f:
                    out["md"].append({"file_path": path, "content": f.read()})
    return out


def two_thread_rows(data, index):
    """Requests on two threads at once against one thread, and the same
    measure for a C routine that releases the interpreter lock: what two
    threads can gain on this machine at the moment."""
    calls = 1000

    def requests():
        # Each result is dropped as a server drops a request's tools once
        # sent: keeping them all would measure the collector's passes over
        # them (which hold the lock) instead of the requests.
        for _ in range(calls):
            native.retrieve_tools(data, index)

    one, two = two_threads(requests, tries=9)
    control = json.dumps(data).encode() * 200
    c_one, c_two = two_threads(lambda: hashlib.sha256(control).digest())
    return [
        {"label": f"retrieve_tools, two threads ({calls} requests each)", "ours_s": two / 2, "peer_s": one,
         "peer": "one thread", "goal": "speed-up >= 1.7x"},
        {"label": "  control: two threads of hashlib.sha256", "ours_s": c_two / 2, "peer_s": c_one,
         "peer": "one thread", "goal": "(machine's parallelism)"},
    ]


def rows(ctx):
    if ctx.corpus is None:
        return [{"label": "retrieval", "value": "skipped: no corpus", "goal": ""}]
    github, bfcl = corpus_tools(ctx.corpus)
    rng = random.Random(7)
    chosen = rng.sample(github, SELECTED_TOOLS)

    small = native_index(github)
    small_catalog = native.catalog_index_to_catalog_dict(small)
    data = selection(small_catalog, chosen, rng)
    result = native.retrieve_tools(data, small)
    request = ctx.best_time(lambda: native.retrieve_tools(data, small), repeat=7)
    move = ctx.best_time(lambda: json.loads(json.dumps(result)), repeat=7)
    out = [{"label": f"retrieve_tools, {len(github)}-tool catalog ({len(data['json'])} json, {len(data['md'])} md)",
            "ours_s": request, "peer_s": move, "peer": "json round trip of the result", "goal": "time ratio <= 3x"}]

    tools = large_tools(github, bfcl)
    built = native.build_catalog_from_tools(tools)
    large = native.NativeCatalogIndex.from_parts(built["tools"], built["files"])
    start = time.perf_counter()
    first = native.retrieve_tools(data, large)
    first_call = time.perf_counter() - start
    assert sorted(map(json.dumps, first)) == sorted(map(json.dumps, result))
    scaled = ctx.best_time(lambda: native.retrieve_tools(data, large), repeat=7)
    out.append({"label": f"retrieve_tools, {len(tools)}-tool catalog", "ours_s": scaled, "peer_s": request,
                "peer": f"same, {len(github)}-tool catalog", "goal": "time ratio <= 3x"})
    out.append({"label": f"retrieve_tools, first call on a fresh {len(tools)}-tool handle",
                "value": f"{first_call * 1e3:.0f} ms", "goal": "(reported)"})

    with tempfile.TemporaryDirectory() as tmp:
        native.write_catalog_index(built, tmp)
        loaded = native.load_catalog(tmp)
        files = len(loaded["json"]) + len(loaded["md"])
        assert files == sum(len(v) for v in python_load(tmp).values())
        ours = ctx.best_time(lambda: native.load_catalog(tmp), repeat=3, min_seconds=0.5)
        peer = ctx.best_time(lambda: python_load(tmp), repeat=3, min_seconds=0.5)
    out.append({"label": f"load_catalog, {len(tools)}-tool catalog ({files} files)", "ours_s": ours, "peer_s": peer,
                "peer": "os.walk + json.load", "goal": "time ratio <= 0.33x"})

    out.extend(two_thread_rows(data, small))
    return out


if __name__ == "__main__":
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import run

    run.main(["retrieval"])
