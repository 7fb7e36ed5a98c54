"""Policy values, PolicyContext objects, the ctx argument and the
configuration document."""

import inspect

import pytest

import velthorn._native as native
from conftest import DEFAULT_RUNTIME

POLICIES = ["always_include", "prune_optional", "prune_all", "prune_optional_descriptions", "prune_all_descriptions"]


def test_policy_texts_and_their_scoring_and_description_groups():
    assert native.tool_policies() == POLICIES
    assert [native.scoring_policy(p) for p in POLICIES] == [
        "always_include", "prune_optional", "prune_all", "prune_optional", "prune_all"]
    assert [native.is_description_policy(p) for p in POLICIES] == [False, False, False, True, True]


@pytest.mark.parametrize("text", ["PRUNE_ALL_DESCRIPTIONS", "prune_all ", "", "keep"])
def test_texts_that_are_no_policy(text):
    assert native.is_description_policy(text) is False
    with pytest.raises(ValueError) as info:
        native.scoring_policy(text)
    assert str(info.value) == f"invalid policy: {text}"


@pytest.mark.parametrize("call", [lambda: native.scoring_policy(None), lambda: native.is_description_policy(1)])
def test_policy_functions_need_str(call):
    with pytest.raises(TypeError) as info:
        call()
    assert info.value.__notes__ == ["while processing 'policy'"]


def test_a_new_context_takes_the_runtime_defaults_when_created(default_settings):
    ctx = native.PolicyContext()
    assert (ctx.system_policy, ctx.mcp_policy, ctx.tool_kind, ctx.per_tool) == (
        "prune_optional", "prune_all", None, {})
    native.configure_runtime_defaults(*DEFAULT_RUNTIME[:4], "prune_all_descriptions", "always_include")
    later = native.PolicyContext()
    assert (later.system_policy, later.mcp_policy) == ("prune_all_descriptions", "always_include")
    # An existing context keeps what it had.
    assert (ctx.system_policy, ctx.mcp_policy) == ("prune_optional", "prune_all")
    # Runtime defaults that are no policy fall back to the built-in ones.
    native.configure_runtime_defaults(*DEFAULT_RUNTIME[:4], "everything", "nothing")
    fallback = native.PolicyContext()
    assert (fallback.system_policy, fallback.mcp_policy) == ("prune_optional", "prune_all")


@pytest.mark.parametrize(
    "args, expected",
    [
        ((), ("prune_optional", "prune_all")),
        (("always_include", "prune_optional"), ("always_include", "prune_optional")),
        ((None, "prune_all_descriptions"), ("prune_optional", "prune_all_descriptions")),
        (("no_such_policy", "Prune_All"), ("prune_optional", "prune_all")),
    ],
)
def test_constructor_overrides_only_with_policy_texts(default_settings, args, expected):
    ctx = native.PolicyContext(*args)
    assert (ctx.system_policy, ctx.mcp_policy) == expected


@pytest.mark.parametrize("kwargs, param", [({"system_policy": 1}, "system_policy"), ({"mcp_policy": b"x"}, "mcp_policy")])
def test_constructor_refuses_non_str(kwargs, param):
    with pytest.raises(TypeError) as info:
        native.PolicyContext(**kwargs)
    assert info.value.__notes__ == [f"while processing '{param}'"]


def test_policy_properties_take_only_policy_texts(default_settings):
    ctx = native.PolicyContext()
    ctx.system_policy = "prune_all"
    ctx.mcp_policy = "always_include"
    ctx.system_policy = "not a policy"
    assert (ctx.system_policy, ctx.mcp_policy) == ("prune_all", "always_include")
    for value in (None, 3, ["prune_all"]):
        with pytest.raises(TypeError) as info:
            ctx.system_policy = value
        assert info.value.__notes__ == ["while processing 'value'"]
    assert ctx.system_policy == "prune_all"


def test_tool_kind_property(default_settings):
    ctx = native.PolicyContext()
    for value, expected in [("mcp", "mcp"), ("system", "system"), (None, None), ("mcp", "mcp"), ("MCP", None)]:
        ctx.tool_kind = value
        assert ctx.tool_kind == expected
    with pytest.raises(TypeError):
        ctx.tool_kind = 1


def test_per_tool_property(default_settings):
    ctx = native.PolicyContext()
    ctx.per_tool = {"a": "prune_all", "b": "bogus", "mcp__c": "always_include"}
    assert ctx.per_tool == {"a": "prune_all", "mcp__c": "always_include"}
    returned = ctx.per_tool
    returned["x"] = "prune_all"
    assert "x" not in ctx.per_tool
    # A non-dict is ignored; a bad key or value fails and keeps the old map.
    ctx.per_tool = [("a", "always_include")]
    for bad in ({"a": 1}, {1: "prune_all"}, {"z": "prune_all", "a": None}):
        with pytest.raises(TypeError):
            ctx.per_tool = bad
    assert ctx.per_tool == {"a": "prune_all", "mcp__c": "always_include"}
    ctx.per_tool = {}
    assert ctx.per_tool == {}


@pytest.mark.parametrize("name", ["system_policy", "mcp_policy", "tool_kind", "per_tool"])
def test_properties_cannot_be_deleted(name):
    ctx = native.PolicyContext()
    with pytest.raises(AttributeError) as info:
        delattr(ctx, name)
    assert str(info.value) == "property has no deleter"


CTX = {"system_policy": "prune_optional", "mcp_policy": "prune_all"}


@pytest.mark.parametrize(
    "ctx, tool_id, expected",
    [
        # The prefix decides without overrides or kind.
        (CTX, "mcp__x", "prune_all"),
        (CTX, "mcp__", "prune_all"),
        (CTX, "mcp_x", "prune_optional"),
        (CTX, "MCP__x", "prune_optional"),
        (CTX, "", "prune_optional"),
        # A forced kind beats the prefix; an override beats the kind.
        ({**CTX, "tool_kind": "system"}, "mcp__x", "prune_optional"),
        ({**CTX, "tool_kind": "mcp"}, "plain", "prune_all"),
        ({**CTX, "tool_kind": "system", "per_tool": {"mcp__x": "always_include"}}, "mcp__x", "always_include"),
        ({**CTX, "tool_kind": "MCP"}, "plain", "prune_optional"),
        # Dict values that are no policy, or not str, leave the defaults.
        ({"system_policy": "nonsense", "mcp_policy": 5, "per_tool": ["x"]}, "plain", "prune_optional"),
        ({"system_policy": "nonsense", "mcp_policy": 5}, "mcp__x", "prune_all"),
        ({"per_tool": {"t": "bogus"}}, "t", "prune_optional"),
        ({}, "t", "prune_optional"),
    ],
)
def test_effective_policy(default_settings, ctx, tool_id, expected):
    assert native.effective_policy(ctx, tool_id) == expected


def test_effective_policy_of_a_context_object(default_settings):
    ctx = native.PolicyContext("prune_all", "always_include")
    ctx.tool_kind = "system"
    ctx.per_tool = {"mcp__x": "prune_optional_descriptions"}
    assert [native.effective_policy(ctx, t) for t in ("mcp__x", "mcp__y", "z")] == [
        "prune_optional_descriptions", "prune_all", "prune_all"]


def test_dict_context_reads_the_runtime_defaults_of_the_call(default_settings):
    native.configure_runtime_defaults(*DEFAULT_RUNTIME[:4], "always_include", "prune_optional")
    assert native.effective_policy({}, "t") == "always_include"
    assert native.effective_policy({"system_policy": 1}, "mcp__t") == "prune_optional"


@pytest.mark.parametrize(
    "ctx, message",
    [
        (None, "'None' is not an instance of 'dict'"),
        ([], "'list' object is not an instance of 'dict'"),
        ("prune_all", "'str' object is not an instance of 'dict'"),
        (native.PolicyContext, "'type' object is not an instance of 'dict'"),
    ],
)
def test_bad_ctx_is_refused_without_a_note(ctx, message):
    with pytest.raises(TypeError) as info:
        native.effective_policy(ctx, "t")
    assert str(info.value) == message
    assert not getattr(info.value, "__notes__", None)


def test_tool_id_is_converted_before_ctx():
    with pytest.raises(TypeError) as info:
        native.effective_policy(None, 1)
    assert info.value.__notes__ == ["while processing 'tool_id'"]


def test_a_bad_per_tool_item_fails_the_dict_conversion():
    with pytest.raises(TypeError):
        native.effective_policy({"per_tool": {"a": 1}}, "a")


@pytest.mark.parametrize(
    "document, expected",
    [
        ({}, ("prune_optional", "prune_all", {})),
        ({"pruning": {"tools": {"policy": "prune_all"}}}, ("prune_optional", "prune_all", {})),
        ({"pruning": []}, ("prune_optional", "prune_all", {})),
        (
            {"pruning": {"tools": {"policy": {
                "system_tool": "always_include", "mcp_tool": "prune_optional",
                "per_tool": {"mcp__s__t": "prune_all_descriptions", "x": "bogus", "y": 3},
            }}}},
            ("always_include", "prune_optional", {"mcp__s__t": "prune_all_descriptions"}),
        ),
        (
            {"pruning": {"tools": {"policy": {"system_tool": "Always_Include", "mcp_tool": 1, "per_tool": "x"}}}},
            ("prune_optional", "prune_all", {}),
        ),
        (5, ("prune_optional", "prune_all", {})),
    ],
)
def test_policy_context_from_values(default_settings, document, expected):
    ctx = native.policy_context_from_values(document)
    assert isinstance(ctx, native.PolicyContext)
    assert (ctx.system_policy, ctx.mcp_policy, ctx.per_tool, ctx.tool_kind) == (*expected, None)


def test_policy_context_from_values_conversion_errors():
    with pytest.raises(TypeError):
        native.policy_context_from_values({1: "x"})
    with pytest.raises(Exception, match="invalid type: byte array"):
        native.policy_context_from_values({"pruning": b"x"})


@pytest.mark.parametrize(
    "function, signature",
    [
        (native.PolicyContext, "(system_policy=None, mcp_policy=None)"),
        (native.effective_policy, "(ctx, tool_id)"),
        (native.merge_tools_preserving_order, "(original, pruned_by_name, stashed_by_name)"),
        (native.optional_leaf_survived_rerank, "(item, ctx, rerank_score=None, llm_selected_paths=None)"),
        (native.filter_recompose_json_entries, "(json_list, ctx, rerank_score=None, llm_selected_paths=None)"),
        (native.append_description_reinstate_entries, "(entries, build_catalog, catalog_index, ctx)"),
        (native.mitigate_empty_optional_properties, "(entries, catalog_index, ctx, post_rerank_scored, pipeline)"),
        (native.tool_policies, "()"),
    ],
)
def test_signatures(function, signature):
    assert str(inspect.signature(function)) == signature


def test_the_class_documents_itself():
    assert native.PolicyContext.__text_signature__ == "(system_policy=None, mcp_policy=None)"
    doc = native.PolicyContext.__doc__
    assert doc.count(".") == 1 and "policy context" in doc
    assert native.PolicyContext.__module__ == "builtins"
