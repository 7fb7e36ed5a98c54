"""The catalog cache: bounded by count and by memory, and safe from
selectors that edit what they are given."""

import re
import threading

import pytest

import velthorn
from velthorn.catalog_cache import DEFAULT_CACHE_BYTES, CatalogCache
from pipeline_support import names, props, request

QUERY = "weather in Lisbon in celsius"


def vandal(query, entries):
    """A selector that scores like a simple one and then wrecks every
    entry it was given."""
    scores = [1.0 if "weather" in str(e.get("content", e)).lower() else 0.0 for e in entries]
    for entry in entries:
        entry.pop("file_path", None)
        entry.pop("id", None)
        if isinstance(entry.get("content"), dict):
            entry["content"].clear()
    return scores


@pytest.mark.parametrize("ctx", [None, {"system_policy": "prune_all"}, {"system_policy": "prune_optional"}])
def test_a_selector_that_edits_its_entries_cannot_break_the_cache(ctx):
    pruner = velthorn.Pruner(selector=vandal)
    first = pruner.prune(request(), QUERY, ctx)
    # The second call runs on the cached catalog the first selector saw.
    again = pruner.prune(request(), QUERY, ctx)
    fresh = velthorn.Pruner(selector=vandal, cache_size=0).prune(request(), QUERY, ctx)
    assert len(pruner.cache) == 1
    for result in (first, again):
        assert names(result.tools) == names(fresh.tools)
        assert [props(t) for t in result.tools] == [props(t) for t in fresh.tools]


class Built:
    def __init__(self, nbytes):
        self.nbytes = nbytes


def test_the_cache_is_bounded_by_memory_as_well_as_by_count():
    cache = CatalogCache(maxsize=3, max_bytes=100)
    for key, size in [("a", 40), ("b", 40), ("c", 10)]:
        cache.get(key, lambda: Built(size))
    assert len(cache) == 3 and cache.nbytes == 90
    cache.get("a", lambda: pytest.fail("kept"))  # used again: now the newest
    cache.get("d", lambda: Built(30))            # over 100 bytes: "b", the oldest, goes
    assert cache.nbytes == 80 and [k for k in "abcd" if cache._items.get(k)] == ["a", "c", "d"]
    cache.get("e", lambda: Built(5))             # over the count: "c" goes
    assert cache.nbytes == 75 and len(cache) == 3
    # A catalog larger than the whole bound is handed out, not kept.
    big = cache.get("f", lambda: Built(101))
    assert big.nbytes == 101 and "f" not in cache._items and cache.nbytes == 75
    cache.clear()
    assert cache.nbytes == 0 and len(cache) == 0


class SlowToFree(Built):
    """A catalog whose release waits until the test lets it go."""

    def __init__(self, freeing, let_go):
        super().__init__(1)
        self.freeing, self.let_go, self.released = freeing, let_go, []

    def __del__(self):
        self.freeing.set()
        self.released.append(self.let_go.wait(30))


@pytest.mark.parametrize("evict, served", [("push out", 1), ("clear", 2)])  # a cleared "kept" is built anew
def test_a_hit_does_not_wait_for_a_catalog_being_freed(evict, served):
    # A catalog pushed out (or cleared) is freed after the lock is let go:
    # a hit from another thread meanwhile is served at once. Were it freed
    # under the lock, the hit would wait until the release gave up.
    freeing, let_go = threading.Event(), threading.Event()
    cache = CatalogCache(maxsize=2)
    released = []

    def slow():
        built = SlowToFree(freeing, let_go)
        released.append(built.released)
        return built

    cache.get("slow", slow)
    cache.get("kept", lambda: Built(1))
    if evict == "push out":
        freer = threading.Thread(target=cache.get, args=("new", lambda: Built(1)))
    else:
        freer = threading.Thread(target=cache.clear)
    freer.start()
    assert freeing.wait(30)
    hits = []
    hitter = threading.Thread(target=lambda: hits.append(cache.get("kept", lambda: Built(2)).nbytes))
    hitter.start()
    hitter.join(30)
    served_while_freeing = not hitter.is_alive() and hits == [served]
    let_go.set()
    freer.join()
    hitter.join()
    assert served_while_freeing and released[0] == [True]


def test_a_real_catalog_reports_its_size():
    pruner = velthorn.Pruner()
    pruner.prune(request(), QUERY)
    assert 0 < pruner.cache.nbytes < DEFAULT_CACHE_BYTES
    assert pruner.cache.max_bytes == DEFAULT_CACHE_BYTES
    with pytest.raises(ValueError, match="max_bytes"):
        CatalogCache(max_bytes=-1)


@pytest.mark.parametrize("bad, error, text", [
    ({"n": {"type": "integer", "default": 2 ** 64}}, ValueError, "JSON number out of range"),
    ({"n": {"type": "integer", "default": 2 ** 130}}, ValueError, "int too big"),
    ({"n": {"type": "integer", "default": object()}}, TypeError, "unsupported type"),
    ({1: {"type": "string"}}, TypeError, "a key is not a string: 1"),
    ({"n": {"type": "object", "properties": {"deep": {(2, 3): 1}}}}, TypeError, r"a key is not a string: \(2, 3\)"),
])
def test_a_value_the_module_cannot_take_names_its_tool(bad, error, text):
    tools = request() + [{"name": "odd_one", "description": "d",
                          "input_schema": {"type": "object", "properties": bad}}]
    with pytest.raises(error, match=f"^tool 'odd_one': .*{text}"):
        velthorn.prune(tools, QUERY)


ODD = {"name": "odd_one", "description": "d", "input_schema": {"type": "object", "properties": {}}}
ALWAYS = {"per_tool": {"odd_one": "always_include"}}


# Values where the catalog build never looks (a member beside the schema, a
# tool sent whole) are still counted, and a name is read before any build.
@pytest.mark.parametrize("odd, ctx, error, text", [
    ({**ODD, "cache_control": {"ttl": 2 ** 64}}, None, ValueError, "JSON number out of range"),
    ({**ODD, "cache_control": {"ttl": 2 ** 64}}, ALWAYS, ValueError, "JSON number out of range"),
    ({**ODD, "cache_control": {"ttl": -2 ** 63 - 1}}, {"system_policy": "prune_all"}, ValueError, "out of range"),
    ({**ODD, "cache_control": {"ttl": "\ud800"}}, None, ValueError, "surrogates not allowed"),
    ({**ODD, "cache_control": {1: 2}}, ALWAYS, TypeError, "unexpected type"),
    ({**ODD, "description": object()}, None, TypeError, "unsupported type"),
    ({**ODD, "name": "odd_\ud800"}, None, ValueError, "surrogates not allowed"),
])
def test_a_value_outside_the_schema_names_its_tool(odd, ctx, error, text):
    with pytest.raises(error, match=f"^tool {re.escape(repr(odd['name']))}: .*{text}"):
        velthorn.prune(request() + [odd], QUERY, ctx=ctx)


def test_a_request_body_names_its_server_tool_the_counter_cannot_take():
    server = {"type": "web_search_20250305", "name": "web_search", "max_uses": 2 ** 64}
    body = {"model": "m", "max_tokens": 9, "tools": request() + [server],
            "messages": [{"role": "user", "content": QUERY}]}
    with pytest.raises(ValueError, match="^tool 'web_search': JSON number out of range"):
        velthorn.prune_request(body, pruner=velthorn.Pruner())
