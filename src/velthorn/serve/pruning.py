"""The tools of a request body pruned as the proxy received it.

``prune_body`` is the proxy's only way to the pruner, and it never raises:
a body it cannot prune comes back as ``Unpruned`` with the reason, and the
proxy sends the request on as it came (it fails open). A pruned body
differs from the one received only in the top-level members the pruning
changed (in practice `tools`): every other member keeps its exact bytes,
so what the agent sent (its whitespace, key order, escapes and number
texts included) reaches the upstream as sent.

An agent sends the same tool list with every turn of a conversation, each
time as new bytes. The text of the latest `tools` members is kept with the
list it was read into (``ToolTexts``): a body whose `tools` text is one of
them gets that very list, unread, so the pruner recognises it at once.
Equal text is an equal list; a list sent in other bytes is only read again.
"""

from __future__ import annotations

import json
import threading
from collections import OrderedDict
from typing import Any, NamedTuple

import orjson

import velthorn

__all__ = ["Pruned", "ReadBody", "Unpruned", "ToolTexts", "prune_body", "prune_read", "read_body",
           "read_members", "NOT_JSON", "NOT_OBJECT", "REPEATED_MEMBER", "NOT_UNDERSTOOD", "PRUNING_FAILED"]

# Why a body went upstream unpruned: fixed phrases, safe for a response
# header and a log line (they never quote the body).
NOT_JSON = "body is not UTF-8 JSON"
NOT_OBJECT = "body is not a JSON object"
REPEATED_MEMBER = "body repeats a top-level member"
NOT_UNDERSTOOD = "request not understood by the pruner"
PRUNING_FAILED = "pruning failed"

# The longest message of a pruner's error that a log line quotes.
DETAIL_CHARS = 200

# The member whose text is remembered with the list read from it.
TOOLS = "tools"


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


class ToolTexts:
    """The texts of the latest `tools` lists read, each with the list read
    from it; the lists are shared by the requests that send the same text,
    and nobody changes them (the pruner only reads the tools it is given).
    Holds at most `max_lists` lists and `max_chars` characters of their
    text; the least recently sent go first. Thread-safe."""

    # By default the text of one list as large as the largest body pruned
    # (a list read into objects takes several times its text).
    def __init__(self, max_lists: int = 8, max_chars: int = 16 * 1024 * 1024):
        self._max_lists = max_lists
        self._max_chars = max_chars
        self._lists: OrderedDict[str, list[Any]] = OrderedDict()
        self._chars = 0
        self._lock = threading.Lock()

    def find(self, text: str, at: int) -> tuple[list[Any], int] | None:
        """The list whose text starts at text[at], and where its text ends;
        None when no remembered text is there. A JSON array's text ends at
        its closing bracket, so a remembered text found at `at` is exactly
        the value a reader would read there."""
        with self._lock:
            for known, value in reversed(self._lists.items()):
                if text.startswith(known, at):
                    self._lists.move_to_end(known)
                    return value, at + len(known)
        return None

    def ids(self) -> frozenset[int]:
        """The ids of the lists kept now (they are held, so their ids stay
        theirs while they are kept)."""
        with self._lock:
            return frozenset(map(id, self._lists.values()))

    def add(self, known: str, value: list[Any]) -> None:
        if len(known) > self._max_chars:
            return
        with self._lock:
            if known in self._lists:
                return
            self._lists[known] = value
            self._chars += len(known)
            while len(self._lists) > self._max_lists or self._chars > self._max_chars:
                dropped, _ = self._lists.popitem(last=False)
                self._chars -= len(dropped)


def _read_value(text: str, at: int, key: str, known: ToolTexts | None) -> tuple[Any, int]:
    if known is None or key != TOOLS or not text.startswith("[", at):
        return _DECODER.raw_decode(text, at)
    found = known.find(text, at)
    if found is not None:
        return found
    value, end = _DECODER.raw_decode(text, at)
    known.add(text[at:end], value)
    return value, end


def read_members(text: str, known: ToolTexts | None = None) -> list[tuple[str, Any, int, int]]:
    """The top-level members of the JSON object `text`, in order: (key,
    value, start, end), where text[start:end] is the value's text; the
    `tools` list is taken from `known` when its text is there, and left
    there when read. Raises ValueError when `text` is not JSON, TypeError
    when it is JSON but not an object, RecursionError for values nested
    too deep."""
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
            value, end = _read_value(text, at, key, known)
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
    try:
        out = orjson.dumps(value)
    except (TypeError, ValueError):
        out = None  # an integer past 64 bits, a lone surrogate: the standard library tells
    # The faster writer turns a number JSON cannot hold (a text such as
    # 1e400 is read as infinity) into null; the standard one refuses it.
    if out is not None and (b"null" not in out or orjson.loads(out) == value):
        return out.decode("utf-8")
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


class ReadBody(NamedTuple):
    """A request body read: its text, its top-level members with their
    spans, and whether its tool list is one read before (``ToolTexts``),
    whose catalog the pruner has then most likely built already."""

    raw: bytes
    text: str
    members: list[tuple[str, Any, int, int]]
    tools_known: bool


def read_body(raw: bytes, known: ToolTexts | None = None) -> ReadBody | Unpruned:
    """The body `raw` (UTF-8 JSON) read, or why it cannot be pruned; the
    tool lists of earlier bodies are taken from `known`. Never raises."""
    kept = known.ids() if known is not None else frozenset()
    try:
        text = raw.decode("utf-8")
        members = read_members(text, known)
    except TypeError:
        return Unpruned(NOT_OBJECT)
    except (ValueError, RecursionError) as exc:
        return Unpruned(NOT_JSON, _detail(exc))
    if len({key for key, *_ in members}) != len(members):
        return Unpruned(REPEATED_MEMBER)
    tools_known = any(key == TOOLS and id(value) in kept for key, value, *_ in members)
    return ReadBody(raw, text, members, tools_known)


def prune_read(read: ReadBody, pruner: velthorn.Pruner, ctx: Any = None) -> Pruned | Unpruned:
    """Prunes the tools of the body `read` with `velthorn.prune_request`,
    under the policy context `ctx`. Never raises: what cannot be pruned
    comes back as ``Unpruned``."""
    body = {key: value for key, value, *_ in read.members}
    try:
        result = velthorn.prune_request(body, ctx=ctx, pruner=pruner)
        new_text = _rebuild(read.text, read.members, result.request)
        report = result.report
        body_out = read.raw if new_text == read.text else new_text.encode("utf-8")
        return Pruned(body_out, report.tokens_before, report.tokens_after)
    except (TypeError, ValueError) as exc:
        return Unpruned(NOT_UNDERSTOOD, _detail(exc))
    except BaseException as exc:  # noqa: BLE001
        # Any other fault of the pruner, its internal failures included
        # (they derive from BaseException), lets the request through.
        if isinstance(exc, (KeyboardInterrupt, SystemExit, GeneratorExit)):
            raise
        return Unpruned(PRUNING_FAILED, _detail(exc))


def prune_body(raw: bytes, pruner: velthorn.Pruner, ctx: Any = None,
               known: ToolTexts | None = None) -> Pruned | Unpruned:
    """Prunes the tools of the request body `raw` (UTF-8 JSON) with
    `velthorn.prune_request`, under the policy context `ctx`; `known`
    keeps the tool lists of earlier bodies. Never raises: what cannot be
    pruned comes back as ``Unpruned``."""
    read = read_body(raw, known)
    return read if isinstance(read, Unpruned) else prune_read(read, pruner, ctx)
