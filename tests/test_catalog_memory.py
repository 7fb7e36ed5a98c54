"""What a built catalog holds in memory. A catalog assembled from the kept
parts of its tools shares their texts and entries instead of copying them,
so holding it costs a small multiple of its tools' JSON; the figures are
measured in a fresh process by the allocator's own count of the bytes in
use (glibc's mallinfo2), which a copy of every text or entry would raise
several times over. Its tool list is made only when first read."""

import ctypes
import ctypes.util
import json
import pathlib
import random
from concurrent.futures import ThreadPoolExecutor

import pytest

import velthorn._native as native
from conftest import SANITIZED, run_fresh
from pipeline_support import random_tools
from tokens_support import CORPUS, CORPUS_MISSING
from velthorn.encoding import token_setting
from velthorn.engine import engine


def has_mallinfo2():
    name = ctypes.util.find_library("c")
    try:
        return name is not None and hasattr(ctypes.CDLL(name), "mallinfo2")
    except OSError:
        return False


needs_mallinfo2 = pytest.mark.skipif(SANITIZED or not has_mallinfo2(),
                                     reason="needs glibc's allocator and its mallinfo2 figures")

# The start of a fresh process's code: in_use() is the bytes the allocator
# holds; the tests' helpers are importable.
IN_USE = """
import ctypes, ctypes.util, gc, json, pathlib, random, sys
sys.path.insert(0, {tests!r})
from pipeline_support import corpus_pool, random_tools

class Info(ctypes.Structure):
    _fields_ = [(n, ctypes.c_size_t) for n in
                "arena ordblks smblks hblks hblkhd usmblks fsmblks uordblks fordblks keepcost".split()]
libc = ctypes.CDLL(ctypes.util.find_library("c"))
libc.mallinfo2.restype = Info

def in_use():
    gc.collect()
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd
"""

# Prints, as a multiple of the tools' JSON size, the bytes a catalog holds
# (an index the engine builds, its tools' parts not yet kept) and the bytes
# a second catalog of the same tools holds (assembled from the kept parts).
MEASURE = IN_USE + """
from velthorn.encoding import token_setting
from velthorn.engine import engine

tools = random_tools(random.Random(7), 3000)
size = len(json.dumps(tools))
setting = token_setting(None)
engine.build_catalog(tools[:2], setting)  # the token tables, loaded once
start = in_use()
first, _ = engine.build_catalog(tools, setting)
with_parts = in_use()
second, _ = engine.build_catalog(tools, setting)
both = in_use()
assert first.files == second.files and first.tools == second.tools
print(json.dumps([(with_parts - start) / size, (both - with_parts) / size]))
"""


@needs_mallinfo2
def test_a_catalog_assembled_from_kept_parts_shares_their_texts_and_entries():
    first, second = json.loads(run_fresh(MEASURE.format(tests=str(pathlib.Path(__file__).parent))))
    # The first build holds the parts and the catalog (about 17 times the
    # JSON of these small tools); the second only what is the catalog's own:
    # the metadata and the map of keys (under 3 times). Copying the parts'
    # texts and entries again, and the tool list's text, took it to 15.
    assert second < 5, (first, second)
    assert second < first / 3.5, (first, second)


def test_threads_reading_the_tool_list_of_a_new_catalog_at_once_read_one_text():
    # The tool list of a catalog assembled from kept parts is made when it
    # is first read: every thread gets the text a fresh build writes.
    tools = random_tools(random.Random(8), 40)
    setting = token_setting(None)
    engine.build_catalog(tools, setting)
    expected = native.build_catalog_from_tools(tools)["files"]["tools.json"]
    for _ in range(5):
        index, _ = engine.build_catalog(tools, setting)
        with ThreadPoolExecutor(4) as pool:
            texts = list(pool.map(lambda _: index.files["tools.json"], range(8)))
        assert texts == [expected] * 8


# Prints the cache's estimate of what a built catalog holds and what it
# holds (its tools' parts kept from an earlier build, as a cache refill
# finds them), for a catalog used by a prune under the default selector.
ESTIMATE = IN_USE + """
import velthorn

tools = {tools}
pruner = velthorn.Pruner()
pruner.prune(tools, "the city of the label", {ctx})
pruner.clear_cache()
start = in_use()
pruner.prune(tools, "the state of the repo", {ctx})
(built,) = pruner.cache._items.values()
print(json.dumps([built.nbytes, in_use() - start]))
"""


PRUNE_ALL = {"system_policy": "prune_all", "mcp_policy": "prune_all"}
POOL = f"[{{**t, 'name': t['name'] + str(k)}} for k in range(4) for t in corpus_pool(pathlib.Path({str(CORPUS)!r}))[0]]"
GITHUB = f"json.loads(pathlib.Path({str(CORPUS / 'github_mcp_tools.json')!r}).read_text())"


@needs_mallinfo2
@pytest.mark.parametrize("tools, ctx", [
    ("random_tools(random.Random(1), 400)", None),
    ("random_tools(random.Random(2), 1500)", PRUNE_ALL),
    pytest.param(POOL, None, marks=pytest.mark.skipif(not CORPUS.is_dir(), reason=CORPUS_MISSING)),
    pytest.param(GITHUB, PRUNE_ALL, marks=pytest.mark.skipif(not CORPUS.is_dir(), reason=CORPUS_MISSING)),
])
def test_the_cache_estimates_what_a_built_catalog_holds(tools, ctx):
    code = ESTIMATE.format(tests=str(pathlib.Path(__file__).parent), tools=tools, ctx=ctx)
    estimate, held = json.loads(run_fresh(code))
    # Far above the truth, the cache keeps a fraction of the catalogs its
    # budget allows; far below, it holds several times its budget.
    assert 0.5 < estimate / held < 2, (estimate, held)


def test_texts_made_on_first_read_of_a_deep_tool_are_refused_on_a_small_stack_not_a_crash():
    # The tool list and a full schema's text are written from the tool
    # entries when first read: on a thread whose stack cannot hold the
    # entries, reading the files is refused like reading the tools.
    out = run_fresh("""
        import sys, threading, velthorn._native as native
        from velthorn.encoding import token_setting
        from velthorn.engine import engine
        sys.setrecursionlimit(1_000_000)
        deep = {}
        for _ in range(1_400):
            deep = {"type": "object", "properties": {"p": deep}, "required": ["p"]}
        tools = [{"name": "deep", "input_schema": deep}]
        handles = {}

        def make():
            handles["index"] = engine.build_catalog(tools, token_setting(None))[0]
            handles["fresh"] = native.build_catalog_from_tools(tools)["files"]

        def use():
            for name, call in [("files", lambda: handles["index"].files), ("tools", lambda: handles["index"].tools)]:
                try:
                    call()
                    print(name, "ok")
                except RecursionError:
                    print(name, "RecursionError")

        threading.stack_size(64 * 1024 * 1024)
        t = threading.Thread(target=make); t.start(); t.join()
        threading.stack_size(128 * 1024)
        t = threading.Thread(target=use); t.start(); t.join()
        threading.stack_size(64 * 1024 * 1024)
        t = threading.Thread(target=lambda: print("same", handles["index"].files == handles["fresh"])); t.start(); t.join()
        handles.clear()
        print("done")
    """)
    assert out.splitlines() == ["files RecursionError", "tools RecursionError", "same True", "done"]
