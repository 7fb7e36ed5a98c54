"""The request bodies of the model APIs, as far as pruning reads them: which
API a body is for, which of its tools are functions the pruner may cut, and
which tools its `tool_choice` forces.

Three shapes are recognised from the body itself:

- ``RequestShape.ANTHROPIC`` (Messages API): "messages", tools of
  ``{"name", "description", "input_schema"}``; server tools carry a "type"
  of their own (web search, code execution, computer use, ...);
- ``RequestShape.OPENAI_CHAT`` (Chat Completions): "messages", tools of
  ``{"type": "function", "function": {...}}``;
- ``RequestShape.OPENAI_RESPONSES`` (Responses): "input", flat function
  tools ``{"type": "function", "name", "parameters"}`` beside built-in
  tools (``{"type": "web_search"}``, ...).

A body that fits none of them, or whose members contradict each other, is
refused with ValueError: guessing could drop tools the model needs.
"""

from __future__ import annotations

import enum
from collections.abc import Mapping, Sequence
from typing import Any

__all__ = ["RequestShape", "RequestBody", "read_body"]


class RequestShape(enum.Enum):
    """The API a request body is for."""

    ANTHROPIC = "anthropic"
    OPENAI_CHAT = "openai_chat"
    OPENAI_RESPONSES = "openai_responses"


def _fail(problem: str) -> None:
    raise ValueError(f"cannot read the request: {problem}")


def _messages_shape(body: Mapping[str, Any], tools: Sequence[Any]) -> RequestShape:
    """Anthropic or Chat Completions, from the tools, the "system" member
    and the messages; ValueError when they disagree or say nothing while
    there are tools."""
    votes: dict[RequestShape, str] = {}
    for position, tool in enumerate(tools, 1):
        if isinstance(tool, Mapping) and isinstance(tool.get("function"), Mapping):
            votes.setdefault(RequestShape.OPENAI_CHAT, f"tool {position} is in the Chat Completions form")
        elif isinstance(tool, Mapping) and ("input_schema" in tool or "name" in tool):
            votes.setdefault(RequestShape.ANTHROPIC, f"tool {position} is in the Anthropic form")
    if "system" in body:
        votes.setdefault(RequestShape.ANTHROPIC, 'it has a "system" member')
    for position, message in enumerate(body["messages"], 1):
        if not isinstance(message, Mapping):
            _fail(f"message {position} is a {type(message).__name__}, not an object")
        if message.get("role") in ("system", "developer", "tool") or "tool_calls" in message:
            votes.setdefault(RequestShape.OPENAI_CHAT, f"message {position} is a Chat Completions message")
        content = message.get("content")
        if isinstance(content, list) and any(isinstance(b, Mapping) and b.get("type") in ("tool_use", "tool_result")
                                             for b in content):
            votes.setdefault(RequestShape.ANTHROPIC, f"message {position} holds Anthropic tool blocks")
    if len(votes) > 1:
        _fail("it mixes the Anthropic and the Chat Completions forms ("
              + "; ".join(votes[s] for s in (RequestShape.ANTHROPIC, RequestShape.OPENAI_CHAT)) + ")")
    if votes:
        return next(iter(votes))
    if tools:
        _fail("its tools are in no known form (Anthropic, Chat Completions)")
    return RequestShape.ANTHROPIC  # no tools and nothing else to tell: nothing is pruned either way


def detect_shape(body: Any) -> RequestShape:
    """The API `body` is for. Raises TypeError when it is not a mapping and
    ValueError when it is not a request of a known shape."""
    if not isinstance(body, Mapping):
        raise TypeError(f"request must be a dict (a request body), not {type(body).__name__}")
    has_messages, has_input = "messages" in body, "input" in body
    if has_messages == has_input:
        _fail('expected either "messages" (Anthropic Messages, OpenAI Chat Completions) or "input" '
              '(OpenAI Responses)' + (", not both" if has_messages else ""))
    tools = body.get("tools", [])
    if tools is None:
        tools = []
    if not isinstance(tools, (list, tuple)):
        _fail(f'"tools" is a {type(tools).__name__}, not a list')
    if has_input:
        if not isinstance(body["input"], (str, list, tuple)):
            _fail(f'"input" is a {type(body["input"]).__name__}, not a string or a list of items')
        for position, tool in enumerate(tools, 1):
            if isinstance(tool, Mapping) and isinstance(tool.get("function"), Mapping):
                _fail(f"tool {position} is in the Chat Completions form; the Responses API takes flat "
                      'function tools ({"type": "function", "name": ...})')
        return RequestShape.OPENAI_RESPONSES
    if not isinstance(body["messages"], (list, tuple)):
        _fail(f'"messages" is a {type(body["messages"]).__name__}, not a list')
    return _messages_shape(body, tools)


def _is_function(shape: RequestShape, tool: Any) -> bool:
    """Whether `tool` is a function the pruner may cut; any other tool
    (server tools, built-in tools) passes through untouched. A tool that is
    not an object counts as a function, so that the pruner refuses it by
    name."""
    if not isinstance(tool, Mapping):
        return True
    kind = tool.get("type")
    if shape is RequestShape.ANTHROPIC:
        # Custom tools have no type, or "custom"; server tools name theirs.
        return kind is None or kind == "custom"
    return kind == "function"


def _forced_names(shape: RequestShape, choice: Any) -> list[str]:
    """The function names `tool_choice` forces or allows by name."""
    if not isinstance(choice, Mapping):
        return []
    kind = choice.get("type")
    names: list[Any] = []
    if shape is RequestShape.ANTHROPIC:
        if kind == "tool":
            names = [choice.get("name")]
    elif kind == "function":
        function = choice.get("function")
        names = [function.get("name") if isinstance(function, Mapping) else choice.get("name")]
    elif kind == "allowed_tools":
        allowed = choice.get("allowed_tools", choice)
        listed = allowed.get("tools") if isinstance(allowed, Mapping) else None
        for tool in listed if isinstance(listed, list) else []:
            if isinstance(tool, Mapping):
                function = tool.get("function")
                names.append(function.get("name") if isinstance(function, Mapping) else tool.get("name"))
    return [name for name in names if isinstance(name, str)]


def _tools_disabled(shape: RequestShape, choice: Any) -> bool:
    """Whether `tool_choice` forbids every tool call."""
    if shape is RequestShape.ANTHROPIC:
        return isinstance(choice, Mapping) and choice.get("type") == "none"
    return choice == "none"


class RequestBody:
    """A request body read for pruning: its `shape`, its `tools` as given,
    the positions of the function tools among them, the names its
    `tool_choice` forces, and whether pruning leaves it as it is (no
    function tools, or tool calls forbidden)."""

    def __init__(self, body: Any):
        self.shape = detect_shape(body)
        self.body = body
        tools = body.get("tools")
        self.tools: list[Any] = list(tools) if tools else []
        self.functions = [i for i, tool in enumerate(self.tools) if _is_function(self.shape, tool)]
        choice = body.get("tool_choice")
        self.forced = _forced_names(self.shape, choice)
        self.untouched = not self.functions or _tools_disabled(self.shape, choice)

    def with_tools(self, functions: Sequence[Any]) -> dict[str, Any]:
        """A new body: every member as given but "tools", which holds the
        tools that are not functions in their places and the `functions`
        (the function tools pruned, in the order given, some left out) in
        the places of the function tools."""
        is_function = set(self.functions)
        sent = {_function_name(self.shape, tool): tool for tool in functions}
        out: list[Any] = []
        for i, tool in enumerate(self.tools):
            if i not in is_function:
                out.append(tool)
            elif _function_name(self.shape, tool) in sent:
                out.append(sent[_function_name(self.shape, tool)])
        return {**self.body, "tools": out}


def _function_name(shape: RequestShape, tool: Any) -> Any:
    if not isinstance(tool, Mapping):
        return None
    if shape is RequestShape.OPENAI_CHAT:
        function = tool.get("function")
        return function.get("name") if isinstance(function, Mapping) else None
    return tool.get("name")


def read_body(body: Any) -> RequestBody:
    """`body` read for pruning (see ``RequestBody``); raises as
    ``detect_shape``."""
    return RequestBody(body)
