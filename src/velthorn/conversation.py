"""What a request's conversation says: its turns as plain text, the tools
it already called, and the query the pruner scores the tools against.

Agents send most requests in the middle of a task: the latest message is
often a tool result, or a bare "ok" or "go on", and the tools the next step
needs are rarely named in it. The query therefore starts from the latest
user text and takes in the turns before it, newest first, until it holds
enough words to go by; it is never empty while the conversation has any
text.
"""

from __future__ import annotations

import json
import re
from collections.abc import Callable, Mapping, Sequence
from typing import Any, NamedTuple

from velthorn.request_bodies import MessagesRead, RequestShape, function_name, is_object, read_messages

__all__ = ["Conversation", "Turn", "read_conversation", "conversation_query", "content_text"]

USER, ASSISTANT, TOOL = "user", "assistant", "tool"


class Turn:
    """One message of the conversation: who says it ("user", "assistant",
    or "tool" for tool results) and its `text`, read from the message when
    first asked for (the query reads only the latest turns)."""

    __slots__ = ("role", "_source", "_read", "_text")

    def __init__(self, role: str, source: Any, read: Callable[[Any], str] | None = None):
        self.role = role
        self._source = source
        self._read = read
        self._text: str | None = None if read is not None else source

    @property
    def text(self) -> str:
        if self._text is None:
            self._text = self._read(self._source)  # type: ignore[misc]
        return self._text

    def __repr__(self) -> str:
        return f"Turn({self.role!r}, {self.text!r})"


class Conversation(NamedTuple):
    """The turns in order, the names of the tools called in them (first call
    first), and the instructions (the system prompt). Read only: what is
    read of a conversation is shared by the requests that send it again
    (`queries` keeps the queries made of it)."""

    turns: list[Turn]
    called: list[str]
    instructions: str
    queries: dict[tuple[Any, ...], str] | None = None


def content_text(content: Any, kinds: tuple[str, ...] = ("text", "input_text", "output_text")) -> str:
    """The text of a message content: a string, or the text parts of a list
    of parts."""
    if isinstance(content, str):
        return content
    if is_object(content):
        content = [content]
    if not isinstance(content, (list, tuple)):
        return ""
    parts = []
    for part in content:
        if isinstance(part, str):
            parts.append(part)
        elif is_object(part) and part.get("type") in kinds and isinstance(part.get("text"), str):
            parts.append(part["text"])
    return "\n".join(parts)


def _result_text(content: Any) -> str:
    """The text of a tool result (a string, parts, or any JSON value)."""
    text = content_text(content)
    if text or content is None or isinstance(content, (str, list)):
        return text
    try:
        return json.dumps(content, ensure_ascii=False)
    except (TypeError, ValueError, RecursionError):
        return ""  # not JSON, or nested too deeply to read: no words to take


def _results_text(blocks: list[Any]) -> str:
    """The text of the tool results among a message's content blocks."""
    return "\n".join(_result_text(b.get("content")) for b in blocks
                     if is_object(b) and b.get("type") == "tool_result")


# Each reader reads messages (or Responses input items) onto the turns, the
# tools called and the instructions read so far, so that a conversation can
# be read on from where an earlier request of it was read.

def _anthropic(messages: Sequence[Any], turns: list[Turn], called: list[str], instructions: list[str]) -> None:
    for message in messages:
        role, content = message.get("role"), message.get("content")
        speaker = ASSISTANT if role == "assistant" else USER
        if isinstance(content, list):
            results = False
            for block in content:
                if type(block) is dict or is_object(block):
                    kind = block.get("type")
                    if kind == "tool_use" and isinstance(block.get("name"), str):
                        called.append(block["name"])
                    elif kind == "tool_result":
                        results = True
            if results:
                turns.append(Turn(TOOL, content, _results_text))
        turns.append(Turn(speaker, content, content_text))


def _chat(messages: Sequence[Any], turns: list[Turn], called: list[str], instructions: list[str]) -> None:
    for message in messages:
        role, content = message.get("role"), message.get("content")
        if role in ("system", "developer"):
            instructions.append(content_text(content))
        elif role in ("tool", "function"):
            turns.append(Turn(TOOL, content, _result_text))
        else:
            calls = message.get("tool_calls")
            names = [function_name(call) for call in calls] if isinstance(calls, list) else []
            if "function_call" in message:
                names.append(function_name(message["function_call"]))
            called += [name for name in names if isinstance(name, str)]
            turns.append(Turn(ASSISTANT if role == "assistant" else USER, content, content_text))


def _responses(items: Sequence[Any], turns: list[Turn], called: list[str], instructions: list[str]) -> None:
    for item in items:
        if not is_object(item):
            continue
        kind, role = item.get("type", "message"), item.get("role")
        if kind == "message" and role in ("system", "developer"):
            instructions.append(content_text(item.get("content")))
        elif kind == "message":
            turns.append(Turn(ASSISTANT if role == "assistant" else USER, item.get("content"), content_text))
        elif kind == "function_call":
            if isinstance(item.get("name"), str):
                called.append(item["name"])
        elif isinstance(kind, str) and kind.endswith("_call_output"):
            turns.append(Turn(TOOL, item.get("output"), _result_text))


_READERS = {RequestShape.ANTHROPIC: _anthropic, RequestShape.OPENAI_CHAT: _chat,
            RequestShape.OPENAI_RESPONSES: _responses}


class _Read(NamedTuple):
    """What was read of a conversation's messages."""

    turns: list[Turn]
    called: list[str]
    instructions: list[str]
    queries: dict[tuple[Any, ...], str]


def _read_on(shape: RequestShape, messages: Sequence[Any], before: _Read | None) -> _Read:
    """The reading of `messages` after those read into `before`, which is
    left as it is."""
    out = _Read([], [], [], {}) if before is None else \
        _Read(list(before.turns), list(before.called), list(before.instructions), {})
    _READERS[shape](messages, out.turns, out.called, out.instructions)
    return out


def _reading(shape: RequestShape, read: MessagesRead) -> _Read:
    """The reading in `shape` of the messages of `read`, kept with it: read
    on from the reading of the messages before them when there is one."""
    found = read.readings.get(shape)
    if found is None:
        base = read.base
        before = base[1].get(shape) if base is not None else None
        start = base[0] if base is not None and before is not None else 0
        found = read.readings[shape] = _read_on(shape, read.messages[start:], before)
        read.base = None  # (its messages are read: the reading before it may go)
    return found


def read_conversation(shape: RequestShape, body: Mapping[str, Any],
                      messages: MessagesRead | None = None) -> Conversation:
    """The conversation of a request body of a known shape (see
    ``velthorn.request_bodies``); `messages`, when given, is what was read
    of its messages or input items (``RequestBody.messages``). Parts it
    cannot read (an image, a message of an unknown kind) are skipped."""
    members = body["input"] if shape is RequestShape.OPENAI_RESPONSES else body["messages"]
    if isinstance(members, str):  # a Responses input of one text: nothing worth keeping
        read = _read_on(shape, [{"role": "user", "content": members}], None)
    else:
        read = _reading(shape, messages if messages is not None else read_messages(members))
    if shape is RequestShape.OPENAI_RESPONSES:
        instructions = [content_text(body.get("instructions")), *read.instructions]
    else:
        instructions = [content_text(body.get("system"))] if shape is RequestShape.ANTHROPIC else read.instructions
    return Conversation(read.turns, read.called, "\n".join(t for t in instructions if t), read.queries)


_WORD = re.compile(r"[^\W_]{2,}")


def _words(text: str) -> int:
    return len(_WORD.findall(text))


def conversation_query(conversation: Conversation, *, min_words: int = 8, history: int = 1,
                       with_assistant: bool = False) -> str:
    """The text the tools are scored against.

    It holds the latest user text and the `history` user texts before it;
    when these hold fewer than `min_words` words (a bare "ok", a turn of
    tool results only), earlier user texts join them, newest first, until
    they do. `with_assistant` adds the assistant's words since the latest
    user text. Should no user text hold a word, the assistant's words, then
    the tool results, then the instructions stand in: the query is empty
    only for a conversation without any text.
    """
    memo, key = conversation.queries, (min_words, history, with_assistant, conversation.instructions)
    found = memo.get(key) if memo is not None else None
    if found is not None:
        return found
    turns = conversation.turns
    parts: list[str] = []
    count = taken = 0
    latest = None  # the place of the latest user text
    # Newest first: only the turns the query takes are read.
    for i in range(len(turns) - 1, -1, -1):
        turn = turns[i]
        if turn.role != USER or not turn.text.strip():
            continue
        if latest is None:
            latest = i
        if taken > history and count >= min_words:
            break
        parts.append(turn.text)
        count += _words(turn.text)
        taken += 1
    if with_assistant:
        since = latest + 1 if latest is not None else 0
        parts += [t.text for t in turns[since:] if t.role == ASSISTANT and t.text.strip()]
    if not any(_words(p) for p in parts):
        for role in (ASSISTANT, TOOL):
            parts += [t.text for t in reversed(turns) if t.role == role and t.text.strip()]
            if any(_words(p) for p in parts):
                break
    if not any(p.strip() for p in parts) and conversation.instructions.strip():
        parts.append(conversation.instructions)
    query = "\n".join(parts)
    if memo is not None:
        if len(memo) >= _QUERIES_KEPT:
            memo.clear()
        memo[key] = query
    return query


# How many queries (of different settings or instructions) a conversation
# keeps.
_QUERIES_KEPT = 8

