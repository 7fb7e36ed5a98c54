"""Any Python value in any argument of a policy function gives a result or
one of the documented exceptions, never a crash."""

import collections.abc
import inspect

import pytest

import velthorn._native as native
from policy_support import chunk

# Valid arguments by parameter name.
VALID = {
    "ctx": {},
    "tool_id": "t",
    "tool_ids": ["t"],
    "tools": [{"name": "t"}],
    "tool": {"name": "t"},
    "all_entries": [{"id": "t"}],
    "stash": [{"name": "t"}],
    "original": [{"name": "t"}],
    "pruned_by_name": {"t": {"name": "t"}},
    "stashed_by_name": {},
    "data": {"json": [chunk("t.json", "t")], "md": []},
    "processed": {"json": []},
    "pinned": {"json": []},
    "item": chunk("t/a.json", "t"),
    "items": [chunk("t/a.json", "t")],
    "json_list": [chunk("t/a.json", "t")],
    "rerank_score": 0.5,
    "llm_selected_paths": ["x"],
    "entries": [chunk("t.json", "t")],
    "build_catalog": {"json": [chunk("t.json", "t")]},
    "catalog_index": {"tools": [], "files": {}},
    "post_rerank_scored": {"json": []},
    "pipeline": ["rerank"],
    "policy": "prune_all",
    "config": {},
    "system_policy": "prune_all",
    "mcp_policy": "prune_all",
}


class Unconvertible:
    pass


class RaisingMapping(collections.abc.Mapping):
    def __getitem__(self, key):
        raise KeyError(key)

    def __iter__(self):
        raise RuntimeError("no iteration")

    def __len__(self):
        return 1


class Handle:
    def native_handle(self):
        raise ValueError("no handle")


def raising_generator():
    yield "x"
    raise LookupError("stopped")


def self_referencing():
    value = []
    value.append(value)
    return value


def deep(n):
    value = []
    for _ in range(n):
        value = [value]
    return value


class StrSubclass(str):
    pass


class DictSubclass(dict):
    pass


ODD_VALUES = [
    None, True, -1, 2**64, 2**200, 1.5, float("nan"), float("inf"), "", "mcp__x", "\ud800", StrSubclass("prune_all"),
    b"x", bytearray(b"x"), [], {}, {1: 2}, {"json": 5, "md": "x"}, {"json": [None, 1, "x", {"file_path": 5}]},
    DictSubclass(system_policy="always_include", per_tool={"t": "prune_all"}), {"per_tool": {"t": 1}},
    {"tools": 1, "files": {"a": 1}}, set(), frozenset({1}), Unconvertible(), RaisingMapping(), Handle(),
    raising_generator, self_referencing(), deep(5000), (1, 2), {"content": "\ud800"},
]

EXPECTED = (TypeError, ValueError, OverflowError, RecursionError, UnicodeError, LookupError, RuntimeError)


def policy_functions():
    names = native.__all__
    start = names.index("PolicyContext")
    end = names.index("count_tokens")
    return [n for n in names[start:end] if n not in ("write_catalog_index", "CatalogBuilder")
            and n not in ("DECOMPOSED_SCORE", "ENUM_SCORE", "RERANK_SCORE", "EMPTY_OPTIONAL_FALLBACK_K")]


@pytest.mark.parametrize("name", policy_functions())
def test_odd_values_in_every_argument(default_settings, name):
    function = getattr(native, name)
    params = list(inspect.signature(function).parameters)
    base = {p: VALID[p] for p in params}
    function(**base)  # the valid call works
    for param in params:
        for value in ODD_VALUES:
            if callable(value) and not isinstance(value, type):
                value = value()
            try:
                function(**{**base, param: value})
            except EXPECTED:
                pass
            except Exception as error:  # the conversion's plain messages
                assert type(error) is Exception, (param, value, error)
                assert str(error) in ("JSON number out of range",
                                      "invalid type: byte array, expected any valid JSON value"), (param, error)

