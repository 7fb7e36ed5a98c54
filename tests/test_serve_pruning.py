"""A request body's tools pruned as the proxy receives it: every other
member keeps its bytes, and a body that cannot be pruned comes back with
the reason, never an exception."""

import json

import pytest

pytest.importorskip("starlette", reason="the serve extra is not installed")

import velthorn
from velthorn.serve import pruning
from velthorn.serve.pruning import Pruned, Unpruned, prune_body, read_members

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
