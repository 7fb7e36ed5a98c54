"""A pruner's encoding is a value: the pruner counts in it without ever
switching the process-wide tokenizer setting, pruners of different encodings
run at the same time, and what a pruner caches is keyed by the setting its
build counted in."""

import threading

import pytest

import velthorn
import velthorn._native as native
from pipeline_support import WEATHER, request
from velthorn import catalog_cache
from velthorn.engine import engine

QUERY = "weather in Lisbon in celsius"
# Counts apart under every encoding and special-token setting.
TEXT = "<|endoftext|> \u00e9t\u00e9 1234567     if x:\n\t\treturn \u4f60\u597d\u4e16\u754c"
SPECIAL = {**WEATHER, "description": "Get the weather <|endoftext|> for a city"}


def counts_in(encoding, values, allowed_special="all"):
    """The process's plain counts of `values` under a setting, the setting
    put back to the defaults afterwards."""
    native.configure_tokenizer_defaults(encoding=encoding, allowed_special=allowed_special)
    try:
        return [native.count_json_tokens(v) for v in values]
    finally:
        native.configure_tokenizer_defaults(encoding="cl100k_base", allowed_special="all")


def rows(result):
    return [(row.name, row.status, row.before, row.after) for row in result.report.tools]


@pytest.mark.parametrize("encoding, counted_as, allowed_special", [
    ("o200k_base", "o200k_base", "all"),
    ("gpt2", "r50k_base", "all"),
    ("p50k_base", "p50k_base", "none"),   # the process's special-token setting carries over
    (None, "cl100k_base", "none"),
])
def test_a_pruner_counts_in_its_encoding_and_leaves_the_process_setting(encoding, counted_as, allowed_special):
    tools = request() + [{**SPECIAL, "name": "special_weather"}]
    native.configure_tokenizer_defaults(allowed_special=allowed_special)
    plain = native.count_tokens(TEXT)
    pruner = velthorn.Pruner(encoding=encoding)
    pruned = pruner.prune(tools, QUERY)
    named = pruner.prune_from_names(tools, {"tools": ["get_weather", "special_weather"]})
    assert native.count_tokens(TEXT) == plain
    for result in (pruned, named):
        assert [r.before for r in result.report.tools] == counts_in(counted_as, tools, allowed_special)
        sent = [r for r in result.report.tools if r.after]
        assert [r.after for r in sent] == counts_in(counted_as, result.tools, allowed_special)
    assert pruned.report.encoding == encoding


def test_two_encodings_on_two_threads_while_a_third_counts_in_the_process_setting():
    tools = request() + [{**SPECIAL, "name": "special_weather"}]
    plain = native.count_tokens(TEXT)
    # Without a cache every call also builds its catalog in its encoding.
    pruners = {e: velthorn.Pruner(encoding=e, cache_size=c) for e, c in (("o200k_base", 0), ("r50k_base", 16))}
    expected = {}
    for encoding, pruner in pruners.items():
        result = pruner.prune(tools, QUERY)
        assert [r.before for r in result.report.tools] == counts_in(encoding, tools)
        expected[encoding] = (result.tools, rows(result))
    assert expected["o200k_base"][1] != expected["r50k_base"][1]
    failures = []
    start = threading.Barrier(3)

    def prune(encoding):
        start.wait()
        for _ in range(40):
            result = pruners[encoding].prune(tools, QUERY)
            if (result.tools, rows(result)) != expected[encoding]:
                failures.append(encoding)

    def count():
        start.wait()
        for _ in range(2000):
            if native.count_tokens(TEXT) != plain:
                failures.append("process")

    threads = [threading.Thread(target=prune, args=(e,)) for e in pruners] + [threading.Thread(target=count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
    assert native.count_tokens(TEXT) == plain


def test_the_cache_keeps_the_counts_of_the_setting_its_build_counted_in(monkeypatch):
    """The process setting switched while a catalog is built (here: as the
    build starts) changes neither the build's counts nor its cache key."""
    tools = request()
    cl100k = counts_in("cl100k_base", tools)
    build = catalog_cache.BuiltCatalog.__init__

    def switching_build(self, *args):
        native.configure_tokenizer_defaults(encoding="o200k_base")
        build(self, *args)

    pruner = velthorn.Pruner()
    monkeypatch.setattr(catalog_cache.BuiltCatalog, "__init__", switching_build)
    first = pruner.prune(tools, QUERY)
    monkeypatch.setattr(catalog_cache.BuiltCatalog, "__init__", build)
    native.configure_tokenizer_defaults(encoding="cl100k_base")
    again = pruner.prune(tools, QUERY)
    assert len(pruner.cache) == 1
    assert [r.before for r in first.report.tools] == [r.before for r in again.report.tools] == cl100k
    # A call that starts under another setting builds and keeps its own.
    native.configure_tokenizer_defaults(encoding="o200k_base")
    other = pruner.prune(tools, QUERY)
    assert len(pruner.cache) == 2
    assert [r.before for r in other.report.tools] == counts_in("o200k_base", tools)


@pytest.mark.parametrize("setting, error, message", [
    (("cl100k", False), ValueError, "unsupported tiktoken encoding: cl100k"),
    (("cl100k_base",), TypeError, "setting must be a tuple"),
    (["cl100k_base", False], TypeError, "setting must be a tuple"),
    ((b"cl100k_base", False), TypeError, None),
    (("cl100k_base", "no"), TypeError, None),
])
def test_the_engine_refuses_a_setting_it_cannot_count_in(setting, error, message):
    with pytest.raises(error, match=message):
        engine.count_json_tokens([{"a": 1}], setting)


def test_the_engine_adds_nothing_to_the_native_module():
    assert not {"build_catalog", "process_token_setting"} & (set(native.__all__) | set(dir(native)))
    assert engine.count_json_tokens([TEXT, {"a": [1, 2]}], ("cl100k_base", False)) == \
        [native.count_json_tokens(TEXT), native.count_json_tokens({"a": [1, 2]})]
