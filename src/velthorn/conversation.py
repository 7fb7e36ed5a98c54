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
from collections.abc import Callable, Mapping
from typing import Any, NamedTuple

from velthorn.request_bodies import RequestShape, function_name, is_object

__all__ = ["Conversation", "Turn", "read_conversation", "conversation_query"]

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
    first), and the instructions (the system prompt)."""

    turns: list[Turn]
    called: list[str]
    instructions: str


def _texts(content: Any, kinds: tuple[str, ...] = ("text", "input_text", "output_text")) -> str:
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
    text = _texts(content)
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


def _anthropic(body: Mapping[str, Any]) -> Conversation:
    turns, called = [], []
    for message in body["messages"]:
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
            turns.append(Turn(speaker, content, _texts))
        else:
            turns.append(Turn(speaker, content, _texts))
    return Conversation(turns, called, _texts(body.get("system")))


def _chat(body: Mapping[str, Any]) -> Conversation:
    turns, called, instructions = [], [], []
    for message in body["messages"]:
        role, content = message.get("role"), message.get("content")
        if role in ("system", "developer"):
            instructions.append(_texts(content))
        elif role in ("tool", "function"):
            turns.append(Turn(TOOL, content, _result_text))
        else:
            calls = message.get("tool_calls")
            for call in calls if isinstance(calls, list) else []:
                called.append(function_name(call))
            if "function_call" in message:
                called.append(function_name(message["function_call"]))
            turns.append(Turn(ASSISTANT if role == "assistant" else USER, content, _texts))
    return Conversation(turns, [c for c in called if isinstance(c, str)], "\n".join(instructions))


def _responses(body: Mapping[str, Any]) -> Conversation:
    items = body["input"]
    if isinstance(items, str):
        items = [{"role": "user", "content": items}]
    turns, called, instructions = [], [], [_texts(body.get("instructions"))]
    for item in items:
        if not is_object(item):
            continue
        kind, role = item.get("type", "message"), item.get("role")
        if kind == "message" and role in ("system", "developer"):
            instructions.append(_texts(item.get("content")))
        elif kind == "message":
            turns.append(Turn(ASSISTANT if role == "assistant" else USER, item.get("content"), _texts))
        elif kind == "function_call":
            if isinstance(item.get("name"), str):
                called.append(item["name"])
        elif isinstance(kind, str) and kind.endswith("_call_output"):
            turns.append(Turn(TOOL, item.get("output"), _result_text))
    return Conversation(turns, called, "\n".join(t for t in instructions if t))


_READERS = {RequestShape.ANTHROPIC: _anthropic, RequestShape.OPENAI_CHAT: _chat,
            RequestShape.OPENAI_RESPONSES: _responses}


def read_conversation(shape: RequestShape, body: Mapping[str, Any]) -> Conversation:
    """The conversation of a request body of a known shape (see
    ``velthorn.request_bodies``). Parts it cannot read (an image, a message
    of an unknown kind) are skipped."""
    return _READERS[shape](body)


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
    return "\n".join(parts)

