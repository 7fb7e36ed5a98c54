"""The tools of a request body pruned as the proxy received it.

``prune_body`` is the proxy's only way to the pruner, and it never raises:
a body it cannot prune comes back as ``Unpruned`` with the reason, and the
proxy sends the request on as it came (it fails open). A pruned body
differs from the one received only in the top-level members the pruning
changed (in practice `tools`): every other member keeps its exact bytes,
so what the agent sent (its whitespace, key order, escapes and number
texts included) reaches the upstream as sent.
"""

from __future__ import annotations

import json
from typing import Any, NamedTuple

import velthorn

__all__ = ["Pruned", "Unpruned", "prune_body", "read_members",
           "NOT_JSON", "NOT_OBJECT", "REPEATED_MEMBER", "NOT_UNDERSTOOD", "PRUNING_FAILED"]

# Why a body went upstream unpruned: fixed phrases, safe for a response
# header and a log line (they never quote the body).
NOT_JSON = "body is not UTF-8 JSON"
NOT_OBJECT = "body is not a JSON object"
REPEATED_MEMBER = "body repeats a top-level member"
NOT_UNDERSTOOD = "request not understood by the pruner"
PRUNING_FAILED = "pruning failed"

# The longest message of a pruner's error that a log line quotes.
DETAIL_CHARS = 200


class Pruned(NamedTuple):
    """A body with its tools pruned, and the tokens of its tool definitions
    before and after."""

    body: bytes
    tokens_before: int
    tokens_after: int


class Unpruned(NamedTuple):
    """A body left as it came: `reason` is one of the fixed phrases above,
    `detail` a short note for the log (an error's type and first line), or
    ""."""

    reason: str
    detail: str = ""


def _refuse_constant(name: str) -> Any:
    raise ValueError(f"{name} is not JSON")


_DECODER = json.JSONDecoder(parse_constant=_refuse_constant)
_WHITESPACE = " \t\n\r"


def _skip(text: str, at: int) -> int:
    while at < len(text) and text[at] in _WHITESPACE:
        at += 1
    return at


def _expect(text: str, at: int, char: str) -> int:
    if at >= len(text) or text[at] != char:
        raise ValueError(f"expected {char!r} at {at}")
    return at + 1


def read_members(text: str) -> list[tuple[str, Any, int, int]]:
    """The top-level members of the JSON object `text`, in order: (key,
    value, start, end), where text[start:end] is the value's text. Raises
    ValueError when `text` is not JSON, TypeError when it is JSON but not
    an object, RecursionError for values nested too deep."""
    at = _skip(text, 0)
    if at < len(text) and text[at] != "{":
        _DECODER.decode(text)  # raises for text that is not JSON at all
        raise TypeError("not an object")
    at = _skip(text, _expect(text, at, "{"))
    members = []
    if at < len(text) and text[at] == "}":
        at += 1
    else:
        while True:
            if at >= len(text) or text[at] != '"':
                raise ValueError(f"expected a member name at {at}")
            key, at = _DECODER.raw_decode(text, at)
            at = _skip(text, _expect(text, _skip(text, at), ":"))
            value, end = _DECODER.raw_decode(text, at)
            members.append((key, value, at, end))
            at = _skip(text, end)
            if at < len(text) and text[at] == ",":
                at = _skip(text, at + 1)
                continue
            at = _expect(text, at, "}")
            break
    if _skip(text, at) != len(text):
        raise ValueError(f"extra data at {at}")
    return members


def _compact(value: Any) -> str:
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"), allow_nan=False)


def _rebuild(text: str, members: list[tuple[str, Any, int, int]], pruned: dict[str, Any]) -> str:
    """`text` with the values of the members that `pruned` changed replaced
    by their compact JSON; when `pruned` adds or removes members, the whole
    of `pruned` as compact JSON."""
    if list(pruned) != [key for key, *_ in members]:
        return _compact(pruned)
    pieces, done = [], 0
    for key, value, start, end in members:
        new = pruned[key]
        if new is value or new == value:
            continue
        pieces += [text[done:start], _compact(new)]
        done = end
    pieces.append(text[done:])
    return "".join(pieces)


def _detail(exc: BaseException) -> str:
    """An error's type and the first line of its message, shortened."""
    lines = str(exc).splitlines()
    first = lines[0] if lines else ""
    if len(first) > DETAIL_CHARS:
        first = first[:DETAIL_CHARS] + "..."
    return f"{type(exc).__name__}: {first}" if first else type(exc).__name__


def prune_body(raw: bytes, pruner: velthorn.Pruner, ctx: Any = None) -> Pruned | Unpruned:
    """Prunes the tools of the request body `raw` (UTF-8 JSON) with
    `velthorn.prune_request`, under the policy context `ctx`. Never raises:
    what cannot be pruned comes back as ``Unpruned``."""
    try:
        text = raw.decode("utf-8")
        members = read_members(text)
    except TypeError:
        return Unpruned(NOT_OBJECT)
    except (ValueError, RecursionError) as exc:
        return Unpruned(NOT_JSON, _detail(exc))
    body = {key: value for key, value, *_ in members}
    if len(body) != len(members):
        return Unpruned(REPEATED_MEMBER)
    try:
        result = velthorn.prune_request(body, ctx=ctx, pruner=pruner)
        new_text = _rebuild(text, members, result.request)
        report = result.report
        return Pruned(new_text.encode("utf-8"), report.tokens_before, report.tokens_after)
    except (TypeError, ValueError) as exc:
        return Unpruned(NOT_UNDERSTOOD, _detail(exc))
    except BaseException as exc:  # noqa: BLE001
        # Any other fault of the pruner, its internal failures included
        # (they derive from BaseException), lets the request through.
        if isinstance(exc, (KeyboardInterrupt, SystemExit, GeneratorExit)):
            raise
        return Unpruned(PRUNING_FAILED, _detail(exc))
