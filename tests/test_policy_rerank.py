"""Rerank survival of optional chunks and the filter built on it."""

import pytest

import velthorn._native as native
from policy_support import chunk, paths

OPTIONAL = {"system_policy": "prune_optional", "mcp_policy": "prune_optional"}
ALL = {"system_policy": "prune_all", "mcp_policy": "prune_all"}
NONE = {"system_policy": "always_include", "mcp_policy": "always_include"}


@pytest.mark.parametrize(
    "ctx, score, threshold, survives",
    [
        (OPTIONAL, 0.5, 0.5, True),
        (OPTIONAL, 0.7, 0.5, True),
        (OPTIONAL, 0.49, 0.5, False),
        (OPTIONAL, None, 0.5, False),
        (OPTIONAL, None, 0.0, True),
        (OPTIONAL, "0.9", 0.5, False),  # not a number: 0.0
        (OPTIONAL, True, 0.5, False),
        (OPTIONAL, 1, 1, True),  # an int score and an int threshold
        (OPTIONAL, 2**64 - 1, 1e19, True),
        (OPTIONAL, -3, -3.5, True),
        (OPTIONAL, 1.0, float("nan"), False),
        ({"system_policy": "prune_optional_descriptions"}, 0.2, 0.1, True),
        ({"system_policy": "prune_optional_descriptions"}, 0.05, 0.1, False),
        (ALL, None, 0.5, True),
        ({"system_policy": "prune_all_descriptions"}, None, 0.5, True),
        (NONE, 1.0, 0.0, False),
    ],
)
def test_survival_by_policy_and_score(default_settings, ctx, score, threshold, survives):
    entry = chunk("t/a.json", "t", score=score)
    assert native.optional_leaf_survived_rerank(entry, ctx, rerank_score=threshold) is survives


def test_threshold_defaults_to_the_runtime_setting(default_settings):
    low = chunk("t/a.json", "t", score=0.002)
    assert native.optional_leaf_survived_rerank(low, OPTIONAL) is False
    native.configure_runtime_defaults(0.5, 0.2, 0.001, 3, "prune_optional", "prune_all")
    assert native.optional_leaf_survived_rerank(low, OPTIONAL, None) is True


def test_the_tool_of_the_path_decides_the_policy(default_settings):
    ctx = {"system_policy": "always_include", "per_tool": {"real": "prune_all"}}
    assert native.optional_leaf_survived_rerank(chunk("real/a.json", "other"), ctx) is True
    assert native.optional_leaf_survived_rerank(chunk("other/a.json", "real"), ctx) is False


@pytest.mark.parametrize(
    "llm, survives",
    [
        ([chunk("t/a.json")["file_path"]], True),
        ({chunk("t/a.json")["file_path"]}, True),
        (iter([chunk("t/a.json")["file_path"]]), True),
        ((p for p in [chunk("t/a.json")["file_path"]]), True),
        ({chunk("t/a.json")["file_path"]: 1}, True),  # a dict iterates its keys
        (["schemas/decomposed/t/a.json"], False),  # compared as exact texts
        ([], False),
        (7, False),  # not iterable: no set
        (chunk("t/a.json")["file_path"], False),  # a str is a set of characters
    ],
)
def test_llm_selected_paths(default_settings, llm, survives):
    entry = chunk("t/a.json", "t", score=0.0)
    assert native.optional_leaf_survived_rerank(entry, NONE, 0.5, llm) is survives


def test_llm_selection_rescues_only_optional_chunks(default_settings):
    root = chunk("t.json", "t")
    assert native.optional_leaf_survived_rerank(root, ALL, 0.0, [root["file_path"]]) is False
    outside = {"file_path": "docs/t.json"}
    assert native.optional_leaf_survived_rerank(outside, ALL, 0.0, [outside["file_path"]]) is False


@pytest.mark.parametrize(
    "llm, error",
    [
        (["ok", 1], TypeError),
        ([None], TypeError),
    ],
)
def test_llm_selected_paths_must_hold_str(default_settings, llm, error):
    with pytest.raises(error) as info:
        native.optional_leaf_survived_rerank(chunk("t/a.json"), OPTIONAL, None, llm)
    assert info.value.__notes__ == ["while processing 'llm_selected_paths'"]


def test_errors_of_the_iteration_itself_propagate(default_settings):
    def broken():
        yield "x"
        raise KeyError("inside")

    with pytest.raises(KeyError):
        native.filter_recompose_json_entries([], OPTIONAL, None, broken())


@pytest.mark.parametrize(
    "kwargs, error, param",
    [
        # rerank_score is converted first, then ctx, then the entry.
        ({"rerank_score": "high", "ctx": None, "item": b"x"}, TypeError, "rerank_score"),
        ({"rerank_score": 0.1, "ctx": None, "item": b"x"}, TypeError, None),
        ({"rerank_score": 0.1, "ctx": {}, "item": b"x", "llm_selected_paths": [1]}, Exception, "item"),
    ],
)
def test_order_of_conversion(kwargs, error, param):
    with pytest.raises(error) as info:
        native.optional_leaf_survived_rerank(**kwargs)
    assert getattr(info.value, "__notes__", None) == ([f"while processing '{param}'"] if param else None)


def test_filter_keeps_roots_and_survivors_in_order(default_settings):
    entries = [
        chunk("t/low.json", "t", score=0.1),
        chunk("t.json", "t", score=0.0),
        "junk",
        {"file_path": "elsewhere.json", "score": 1.0},
        chunk("t/high.json", "t", score=0.9),
        chunk("mcp__s__u/any.json", "mcp__s__u"),
        chunk("mcp__s__u.json", "mcp__s__u"),
    ]
    ctx = {"system_policy": "prune_optional", "mcp_policy": "prune_all"}
    kept = native.filter_recompose_json_entries(entries, ctx, 0.5)
    assert paths(kept) == ["t.json", "t/high.json", "mcp__s__u/any.json", "mcp__s__u.json"]
    assert native.filter_recompose_json_entries(entries, NONE, 2.0) == [entries[1], entries[6]]
    assert native.filter_recompose_json_entries({"json": entries}, ctx) == []
