"""A request body's tools pruned as the proxy receives it: every other
member keeps its bytes, and a body that cannot be pruned comes back with
the reason, never an exception."""

import json

import pytest

pytest.importorskip("starlette", reason="the serve extra is not installed")

import velthorn
from velthorn.serve import pruning
from velthorn.serve.pruning import Pruned, ToolTexts, Unpruned, prune_body, read_body, read_members

from serve_support import example_tools, to_anthropic

# A body as an agent might write it: odd spacing, escapes, number texts and
# key order that a new serialisation would change.
BODY_TEXT = """{ "model" : "claude-x",  "max_tokens":1.0e3,
  "messages":[{"role":"user","content":"Open a bug in the WEB project \\u00e9 \\/ \\"quoted\\": the login page crashes"}],
  "tools": %s ,
  "temperature" :0.50 , "metadata":{"z":1,"a":[]}
}"""


def _without(text: str, key: str) -> str:
    """`text` with the value of its top-level member `key` cut out."""
    for name, _, start, end in read_members(text):
        if name == key:
            return text[:start] + text[end:]
    return text


@pytest.fixture(scope="module")
def pruner():
    return velthorn.Pruner()


def test_only_the_tools_change_and_every_other_byte_stays(pruner):
    tools = [to_anthropic(tool) for tool in example_tools()]
    text = BODY_TEXT % json.dumps(tools, indent=3)
    outcome = prune_body(text.encode(), pruner)
    assert isinstance(outcome, Pruned), outcome
    sent = outcome.body.decode()
    assert _without(sent, "tools") == _without(text, "tools")
    expected = velthorn.prune_request(json.loads(text), pruner=pruner)
    assert json.loads(sent) == expected.request
    assert (outcome.tokens_before, outcome.tokens_after) == (expected.report.tokens_before,
                                                             expected.report.tokens_after)
    assert 0 < outcome.tokens_after < outcome.tokens_before
    assert len(json.loads(sent)["tools"]) < len(tools)


@pytest.mark.parametrize("text", [
    '{"model":"m","messages":[{"role":"user","content":"hi"}]}',                       # no tools
    '{"model":"m","messages":[{"role":"user","content":"hi"}],"tools":[], "x" : 1 }',  # an empty list
    '{"model":"m","input":"hi","tools":[{"type":"web_search"}],"tool_choice":"none"}',
], ids=["no tools", "empty tools", "nothing to prune"])
def test_a_body_with_nothing_to_prune_goes_on_byte_for_byte(pruner, text):
    outcome = prune_body(text.encode(), pruner)
    assert isinstance(outcome, Pruned), outcome
    assert outcome.body == text.encode()
    assert outcome.tokens_before == outcome.tokens_after


SECRET = "sk-secret-0123456789"


@pytest.mark.parametrize("raw, reason", [
    (b"", pruning.NOT_JSON),
    (b"not json " + SECRET.encode(), pruning.NOT_JSON),
    (b'{"model": "' + SECRET.encode() + b'", }', pruning.NOT_JSON),
    (b'{"a": 1} {"b": 2}', pruning.NOT_JSON),
    (b'{"a": 1,}', pruning.NOT_JSON),
    (b'{1: 2}', pruning.NOT_JSON),
    (b'{"a" 1}', pruning.NOT_JSON),
    (b'{"a": NaN}', pruning.NOT_JSON),
    (b'{"a": "\xff\xfe"}', pruning.NOT_JSON),
    (b"\xef\xbb\xbf{}", pruning.NOT_JSON),                      # a byte-order mark
    (b"[" * 200_000 + b"]" * 200_000, pruning.NOT_JSON),          # nested past the recursion limit
    (b'{"a": ' + b"[" * 200_000 + b"]" * 200_000 + b"}", pruning.NOT_JSON),
    (b'["messages"]', pruning.NOT_OBJECT),
    (b'"' + SECRET.encode() + b'"', pruning.NOT_OBJECT),
    (b'{"tools": [], "messages": [], "tools": [{"name": "a"}]}', pruning.REPEATED_MEMBER),
    (b"{}", pruning.NOT_UNDERSTOOD),
    (b'{"model": "m", "messages": "' + SECRET.encode() + b'"}', pruning.NOT_UNDERSTOOD),
    (b'{"model": "m", "messages": [{"role": "user", "content": "hi"}], "tools": [{"name": 3}]}',
     pruning.NOT_UNDERSTOOD),
])
def test_a_body_that_cannot_be_pruned_comes_back_with_the_reason(pruner, raw, reason):
    outcome = prune_body(raw, pruner)
    assert isinstance(outcome, Unpruned)
    assert outcome.reason == reason
    # The note for the log names the fault, never the body's content.
    assert SECRET not in outcome.detail and len(outcome.detail) <= pruning.DETAIL_CHARS + 40


class InternalFailure(BaseException):
    """Stands for the native module's internal failures, which derive from
    BaseException so that `except Exception` does not swallow them."""


@pytest.mark.parametrize("error, detail", [
    (RuntimeError("boom\nsecond line"), "RuntimeError: boom"),
    (MemoryError(), "MemoryError"),
    (InternalFailure("invariant broken"), "InternalFailure: invariant broken"),
    (ValueError("x" * 1000), "ValueError: " + "x" * pruning.DETAIL_CHARS + "..."),
])
def test_any_fault_of_the_pruner_lets_the_body_through(monkeypatch, pruner, error, detail):
    def fail(*args, **kwargs):
        raise error

    monkeypatch.setattr(velthorn, "prune_request", fail)
    outcome = prune_body(b'{"model": "m", "messages": []}', pruner)
    assert isinstance(outcome, Unpruned) and outcome.detail == detail
    expected = pruning.NOT_UNDERSTOOD if isinstance(error, ValueError) else pruning.PRUNING_FAILED
    assert outcome.reason == expected


def test_an_interrupt_is_not_swallowed(monkeypatch, pruner):
    def interrupt(*args, **kwargs):
        raise KeyboardInterrupt

    monkeypatch.setattr(velthorn, "prune_request", interrupt)
    with pytest.raises(KeyboardInterrupt):
        prune_body(b'{"model": "m", "messages": []}', pruner)


def test_members_are_read_with_their_exact_spans():
    text = ' {"a" : [1, {"b": "}"}] ,"c":"\\u00e9",  "d":{}}\n'
    members = read_members(text)
    assert [(key, value, text[start:end]) for key, value, start, end in members] == [
        ("a", [1, {"b": "}"}], '[1, {"b": "}"}]'), ("c", "é", '"\\u00e9"'), ("d", {}, "{}")]
    assert read_members("{ }") == []


# -- a tool list sent again ------------------------------------------------------

def _tools_of(text: str, known: ToolTexts):
    [tools] = [value for key, value, *_ in read_members(text, known) if key == "tools"]
    return tools


def test_a_tool_list_sent_again_in_the_same_bytes_is_the_list_read_before():
    known = ToolTexts()
    tools_text = json.dumps([to_anthropic(tool) for tool in example_tools()[:3]])
    first = _tools_of('{"messages": [1], "tools": %s}' % tools_text, known)
    # Another turn of the conversation: new bytes around the same tools text.
    again = _tools_of('{"model": "m", "tools": %s , "messages": [1, 2]}' % tools_text, known)
    assert again is first
    # The same tools in other bytes, or other tools: read anew, as they are.
    spaced = _tools_of('{"tools": %s}' % json.dumps(json.loads(tools_text), indent=1), known)
    assert spaced is not first and spaced == first
    fewer = json.loads(tools_text)[:2]
    assert _tools_of('{"tools": %s}' % json.dumps(fewer), known) == fewer
    # Only the member named tools, and only a list, is kept.
    assert _tools_of('{"tools": %s, "other": %s}' % (tools_text, tools_text), known) is first
    assert _tools_of('{"tools": "%s"}' % "x", known) == "x"


def test_a_body_read_says_whether_its_tool_list_came_before():
    known = ToolTexts()
    bodies = ['{"tools": [1], "messages": []}', '{"messages": [1], "tools": [1]}', '{"tools": [2]}',
              '{"tools": [1, 2]}', '{"other": [2]}', '{"tools": [2]}']
    assert [read_body(b.encode(), known).tools_known for b in bodies] == [False, True, False, False, False,
                                                                          True]
    assert read_body(b'{"tools": [1]}').tools_known is False  # nothing kept at all


def test_a_known_tool_text_never_hides_a_fault_of_the_rest():
    known = ToolTexts()
    tools_text = json.dumps([to_anthropic(example_tools()[0])])
    read_members('{"tools": %s}' % tools_text, known)
    with pytest.raises(ValueError):
        read_members('{"tools": %s' % tools_text, known)      # the object never closes
    with pytest.raises(ValueError):
        read_members('{"tools": %s]}' % tools_text, known)    # a bracket too many


@pytest.mark.parametrize("max_lists, max_chars, kept", [
    (2, 10_000, ["[2]", "[3]"]),          # the least recently sent goes first
    (8, 5, ["[3]"]),                      # any two of them are over 5 characters together
    (8, 2, []),                           # a text longer than the whole allowance is never kept
])
def test_the_kept_tool_texts_are_bounded(max_lists, max_chars, kept):
    known = ToolTexts(max_lists=max_lists, max_chars=max_chars)
    for text in ("[1]", "[2]", "[3]"):
        read_members('{"tools": %s}' % text, known)
    assert [text for text in ("[1]", "[2]", "[3]") if known.find(text, 0) is not None] == kept


def test_bodies_that_share_their_tools_are_pruned_as_if_read_alone(pruner):
    # The list read once serves every later body: pruning must leave it as
    # it was, or the next request would get the tools of the last one.
    known = ToolTexts()
    tools = [to_anthropic(tool) for tool in example_tools()]
    for question in ("file a bug", "what is the weather in Lisbon", "send an email to dana", "file a bug"):
        body = json.dumps({"model": "m", "messages": [{"role": "user", "content": question}],
                           "tools": tools}).encode()
        assert prune_body(body, pruner, known=known) == prune_body(body, pruner)
    assert _tools_of(body.decode(), known) == tools


@pytest.mark.parametrize("value, text", [
    ({"a": None, "b": 1e16, "c": 0.5, "d": -0.0}, '{"a":null,"b":1e+16,"c":0.5,"d":-0.0}'),
    ({"s": "é \u2028 \x01 \"q\" \\"}, '{"s":"é \u2028 \\u0001 \\"q\\" \\\\"}'),
    ({"big": 2 ** 70}, '{"big":1180591620717411303424}'),
    ({"too big": float("inf")}, ValueError),      # never written as null
    ({"nan": float("nan")}, ValueError),
])
def test_a_changed_member_is_written_as_compact_json_of_the_same_value(value, text):
    if text is ValueError:
        with pytest.raises(ValueError):
            pruning._compact(value)
    else:
        written = pruning._compact(value)
        assert written == text and json.loads(written) == value
