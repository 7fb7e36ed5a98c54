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

__all__ = ["RequestShape", "RequestBody", "read_body", "is_object", "function_name"]


def is_object(value: Any) -> bool:
    """Whether `value` is a JSON object (a dict, or another mapping)."""
    return type(value) is dict or isinstance(value, Mapping)


def function_name(value: Any) -> Any:
    """The name in a function call, a tool or a `tool_choice` of either
    OpenAI form: that of its "function" object when it has one, else its
    own (None for a value that is not an object)."""
    if not is_object(value):
        return None
    function = value.get("function")
    return function.get("name") if is_object(function) else value.get("name")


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
    # The first tool of a known form tells; a tool of the other form
    # further on is not a function of this shape and passes through.
    for position, tool in enumerate(tools, 1):
        if is_object(tool) and is_object(tool.get("function")):
            votes[RequestShape.OPENAI_CHAT] = f"tool {position} is in the Chat Completions form"
            break
        if is_object(tool) and ("input_schema" in tool or "name" in tool):
            votes[RequestShape.ANTHROPIC] = f"tool {position} is in the Anthropic form"
            break
    if "system" in body:
        votes.setdefault(RequestShape.ANTHROPIC, 'it has a "system" member')
    for position, message in enumerate(body["messages"], 1):
        if not is_object(message):
            _fail(f"message {position} is a {type(message).__name__}, not an object")
        if message.get("role") in ("system", "developer", "tool") or "tool_calls" in message:
            votes.setdefault(RequestShape.OPENAI_CHAT, f"message {position} is a Chat Completions message")
        content = message.get("content")
        if isinstance(content, list) and any(is_object(b) and b.get("type") in ("tool_use", "tool_result")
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
    if not is_object(body):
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
        items = body["input"]
        if not isinstance(items, (str, list, tuple)):
            _fail(f'"input" is a {type(items).__name__}, not a string or a list of items')
        for position, item in enumerate(items if not isinstance(items, str) else (), 1):
            if not is_object(item):
                _fail(f"input item {position} is a {type(item).__name__}, not an object")
        for position, tool in enumerate(tools, 1):
            if is_object(tool) and is_object(tool.get("function")):
                _fail(f"tool {position} is in the Chat Completions form; the Responses API takes flat "
                      'function tools ({"type": "function", "name": ...})')
        return RequestShape.OPENAI_RESPONSES
    if not isinstance(body["messages"], (list, tuple)):
        _fail(f'"messages" is a {type(body["messages"]).__name__}, not a list')
    return _messages_shape(body, tools)


def _forced_names(shape: RequestShape, choice: Any) -> list[str]:
    """The function names `tool_choice` forces or allows by name."""
    if not is_object(choice):
        return []
    kind = choice.get("type")
    names: list[Any] = []
    if shape is RequestShape.ANTHROPIC:
        if kind == "tool":
            names = [choice.get("name")]
    elif kind == "function":
        names = [function_name(choice)]
    elif kind == "allowed_tools":
        allowed = choice.get("allowed_tools", choice)
        listed = allowed.get("tools") if is_object(allowed) else None
        names = [function_name(tool) for tool in listed] if isinstance(listed, list) else []
    return [name for name in names if isinstance(name, str)]


def _tools_disabled(shape: RequestShape, choice: Any) -> bool:
    """Whether `tool_choice` forbids every tool call."""
    if shape is RequestShape.ANTHROPIC:
        return is_object(choice) and choice.get("type") == "none"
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
        self.functions: list[int] = []  # the positions of the function tools
        self.names: list[Any] = []  # the name of each tool (None when it has none)
        self.descriptions: list[str] = []  # the description of each function tool ("" when it has none)
        chat = self.shape is RequestShape.OPENAI_CHAT
        anthropic = self.shape is RequestShape.ANTHROPIC
        # One pass, the common case (plain dicts) first: a request may hold
        # hundreds of tools.
        for i, tool in enumerate(self.tools):
            if type(tool) is not dict and not is_object(tool):
                self.names.append(None)
                self.functions.append(i)  # the pruner refuses it, by position
                self.descriptions.append("")
                continue
            definition = tool.get("function") if chat else tool
            if type(definition) is not dict and not is_object(definition):
                definition = {}
            self.names.append(definition.get("name"))
            # Anthropic custom tools have no type, or "custom"; its server
            # tools name their own. The OpenAI functions say "function".
            kind = tool.get("type")
            if (kind is None or kind == "custom") if anthropic else kind == "function":
                self.functions.append(i)
                description = definition.get("description")
                self.descriptions.append(description if type(description) is str else "")
        choice = body.get("tool_choice")
        self.forced = _forced_names(self.shape, choice)
        self.untouched = not self.functions or _tools_disabled(self.shape, choice)

    def with_tools(self, sent: Mapping[Any, Any]) -> dict[str, Any]:
        """A new body: every member as given but "tools", which holds the
        tools that are not functions in their places and, in the places of
        the function tools, those `sent` names (name to the tool to send);
        the other function tools are left out."""
        is_function = set(self.functions)
        out: list[Any] = []
        for i, (tool, name) in enumerate(zip(self.tools, self.names)):
            if i not in is_function:
                out.append(tool)
            elif name in sent:
                out.append(sent[name])
        return {**self.body, "tools": out}


def read_body(body: Any) -> RequestBody:
    """`body` read for pruning (see ``RequestBody``); raises as
    ``detect_shape``."""
    return RequestBody(body)
