"""Content keys of requests' tool lists: a list seen again is recognised by
comparing it with a kept copy, which must tell every change in place apart
from the content it had, as the key itself does."""

import pytest

from velthorn.catalog_cache import ContentKeys, content_key


def tools():
    return [{"name": "t", "input_schema": {"type": "object", "properties": {
        "n": {"type": "integer", "default": 1, "minimum": 0.0, "enum": [1, 2]},
        "flag": {"type": "boolean", "default": False},
        "s": {"type": "string", "description": "text"}}}}]


def props(request):
    return request[0]["input_schema"]["properties"]


CHANGES = {
    "a string": lambda r: props(r)["s"].update(description="other"),
    "an int to an equal float": lambda r: props(r)["n"].update(default=1.0),
    "an int to an equal bool": lambda r: props(r)["n"].update(default=True),
    "a bool to an equal int": lambda r: props(r)["flag"].update(default=0),
    "0.0 to -0.0": lambda r: props(r)["n"].update(minimum=-0.0),
    "a list grown": lambda r: props(r)["n"]["enum"].append(3),
    "a member added": lambda r: props(r)["s"].update(maxLength=3),
    "a member removed": lambda r: props(r).pop("flag"),
    "a tool added": lambda r: r.append({"name": "u"}),
    "members moved": lambda r: props(r)["n"].update(default=props(r)["n"].pop("default")),
    "a list turned into a tuple": lambda r: props(r)["n"].update(enum=(1, 2)),
    "a float changed": lambda r: props(r)["n"].update(minimum=0.5),
    "a value turned into a subclass of its type": lambda r: props(r)["s"].update(description=Text("text")),
}


class Text(str):
    pass


@pytest.mark.parametrize("change", CHANGES.values(), ids=CHANGES.keys())
def test_a_list_changed_in_place_gets_the_key_of_its_new_content(change):
    keys, request = ContentKeys(), tools()
    first = keys.key(request)
    assert keys.key(request) == first == content_key(tools())  # seen twice: the copy is kept
    assert keys.key(request) == first  # recognised from the copy
    change(request)
    assert keys.key(request) == content_key(request) != first


# Replaced by equal values of the same types, the list keeps its key (and is
# still recognised without making it).
SAME = {
    "an equal string": lambda r: props(r)["s"].update(description="".join(["te", "xt"])),
    "an equal int": lambda r: props(r)["n"].update(default=int("1")),
    "an equal float": lambda r: props(r)["n"].update(minimum=float("0.0")),
    "an equal dict": lambda r: props(r).update(s=dict(props(r)["s"])),
    "an equal dict, the one taken out then changed": lambda r: _swap_then_change(props(r)),
}


def _swap_then_change(properties):
    taken = properties["s"]
    properties["s"] = dict(taken)
    taken["description"] = "no longer in the list"


@pytest.mark.parametrize("change", SAME.values(), ids=SAME.keys())
def test_a_list_whose_values_are_replaced_by_equal_ones_keeps_its_key(change, monkeypatch):
    keys, request = ContentKeys(), tools()
    first = keys.key(request)
    keys.key(request)  # the snapshot is kept
    change(request)
    monkeypatch.setattr("velthorn.catalog_cache.content_key", lambda tools: pytest.fail("key made anew"))
    assert keys.key(request) == first


def test_deeply_nested_content_is_recognised_and_its_changes_seen():
    keys, request = ContentKeys(), tools()
    deep: list = []
    for _ in range(1500):  # beyond what a recursive walk of Python values takes
        deep = [deep]
    props(request)["s"]["examples"] = deep
    first = keys.key(request)
    assert first is not None and keys.key(request) == keys.key(request) == first
    innermost = deep
    while innermost:
        innermost = innermost[0]
    innermost.append(0)
    assert keys.key(request) == content_key(request) != first


def test_a_tool_replaced_between_the_first_and_the_last_gets_a_new_key():
    keys, request = ContentKeys(), tools() + [{"name": "u"}, {"name": "v"}]
    first = keys.key(request)
    keys.key(request)
    request[1] = {"name": "w"}
    assert keys.key(request) == content_key(request) != first
    request[1] = {"name": "u"}  # the old content again, in another object
    assert keys.key(request) == first


def test_equal_lists_of_other_objects_share_the_key():
    keys = ContentKeys()
    assert keys.key(tools()) == keys.key(tools()) == keys.key(tools()) == content_key(tools())


def test_values_without_a_key_are_never_remembered():
    keys, request = ContentKeys(), [{"name": "t", "x": object()}]
    assert keys.key(request) is None and keys.key(request) is None


def test_a_value_that_cannot_be_compared_gets_a_new_key():
    class Odd:
        def __eq__(self, other):
            raise RuntimeError("no")

    keys, request = ContentKeys(), tools()
    keys.key(request), keys.key(request)
    props(request)["s"]["description"] = Odd()
    assert keys.key(request) is None  # no key for it: never cached


def test_a_list_that_holds_itself_gets_no_key_and_never_hangs():
    keys, request = ContentKeys(), tools()
    props(request)["s"]["examples"] = loop = []
    loop.append(loop)
    assert keys.key(request) is None and keys.key(request) is None


@pytest.mark.parametrize("value", [
    pytest.param("self", id="a container that holds itself"),
    pytest.param("deep", id="nested beyond any content key"),
    pytest.param({"x": object()}, id="a value that is not JSON-like"),
    pytest.param({"x": Text("s")}, id="a subclass of str"),
])
def test_values_that_get_no_snapshot(value):
    from velthorn.engine import engine

    if value == "self":
        value = []
        value.append(value)
    elif value == "deep":
        value = []
        for _ in range(20_000):
            value = [value]
    assert engine.content_snapshot(value) is None


def test_same_content_refuses_anything_but_a_snapshot():
    from velthorn.engine import engine

    with pytest.raises((TypeError, ValueError)):
        engine.same_content([], object())


# A list that replaces a few tool objects of a remembered one has its key
# joined from the keys kept per tool: it must be the key of the list as it
# is, whatever happened to the tools the two lists share.
def keys_with_facts():
    from velthorn.tool_facts import ToolFacts

    facts, keys = ToolFacts(), ContentKeys()
    return lambda request: keys.key(request, lambda: facts.of(request))


def several():
    return tools() + [{"name": "u", "description": "é ☃ \U0001f600", "input_schema": {"type": "object"}},
                      {"name": "v", "input_schema": {"type": "object", "properties": {
                          "big": {"type": "integer", "maximum": 2**40, "minimum": -(2**70)},
                          "x": {"type": ["number", "null"], "default": None, "examples": [1.5e300, -0.0]}}}},
                      {"name": "w"}]


def _replace(request, at, tool):
    out = list(request)
    out[at] = tool
    return out


def _replaced_and_changed(request, edit):
    edit(request)  # in place, in a tool the new list keeps
    return _replace(request, 1, {"name": "x"})


REPLACED = {
    "a middle tool replaced": lambda r: _replace(r, 1, {"name": "x"}),
    "a middle tool replaced by an equal copy": lambda r: _replace(r, 2, {**r[2]}),
    "a tool replaced, another changed in place": lambda r: _replaced_and_changed(
        r, lambda r: r[2]["input_schema"]["properties"]["big"].update(maximum=3)),
    "a tool replaced, another's int turned into an equal float": lambda r: _replaced_and_changed(
        r, lambda r: props(r)["n"].update(default=1.0)),
    "a tool replaced, a member added to another": lambda r: _replaced_and_changed(
        r, lambda r: r[3].update(extra=[1, {"a": None}])),
}


@pytest.mark.parametrize("change", REPLACED.values(), ids=REPLACED.keys())
def test_a_list_replacing_a_few_tools_of_a_remembered_one_gets_the_key_of_its_content(change):
    key = keys_with_facts()
    request = several()
    first = key(request)
    assert key(request) == first == content_key(several())
    changed = change(request)
    assert key(changed) == content_key(changed)
    # Changed again in place after its key was joined: the tools' kept keys
    # are not taken for their new content.
    props(changed)["s"]["description"] = "changed after"
    again = _replace(changed, 3, {"name": "z"})
    assert key(again) == content_key(again)


def test_a_tool_without_a_key_leaves_the_list_without_one():
    key = keys_with_facts()
    request = several()
    key(request)
    changed = _replace(request, 1, {"name": "x", "odd": object()})
    assert key(changed) is None
