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
import functools
from collections.abc import Container, Mapping, Sequence
from itertools import repeat
from typing import Any, NamedTuple

from velthorn.prefixes import PrefixMemo


__all__ = ["RequestShape", "RequestBody", "MessagesRead", "read_body", "read_messages", "is_object", "function_name"]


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

    # Members are singletons: hashed by identity, in C, rather than by
    # name in Python (a shape keys several lookups of every request).
    __hash__ = object.__hash__


def _fail(problem: str) -> None:
    raise ValueError(f"cannot read the request: {problem}")


# (Tuples, not sets: a hostile member need not be hashable.)
_CHAT_ROLES = ("system", "developer", "tool")
_ANTHROPIC_BLOCKS = ("tool_use", "tool_result")


class MessagesRead:
    """What one walk of a conversation's messages (or of a Responses
    body's input items) reads, kept for the requests that send them again
    (see ``velthorn.prefixes``): the place (from 1) and type of the first
    that is not an object, of the first message in the Chat Completions
    form and of the first that holds Anthropic tool blocks (None when there
    is none), and `shapes`, the shapes they make with the tools of the
    bodies that sent them. `readings` holds what ``velthorn.conversation`` reads of the
    messages in each shape, made when first asked for, and until then
    `base`: the place where these messages go on from those of a kept
    reading, and that reading's `readings`, so that only the new ones are
    read. `plans` holds what the pruning of a request worked out of them
    with its tools (see ``velthorn.request_pruning``): kept as long as they
    are."""

    __slots__ = ("messages", "not_object", "chat", "anthropic", "readings", "base", "plans", "shapes")

    def __init__(self, messages: tuple[Any, ...], before: MessagesRead | None, start: int):
        self.messages = messages
        self.not_object: tuple[int, str] | None = before.not_object if before is not None else None
        self.chat: int | None = before.chat if before is not None else None
        self.anthropic: int | None = before.anthropic if before is not None else None
        self.readings: dict[RequestShape, Any] = {}
        self.plans: dict[tuple[Any, ...], Any] = {}
        # The shape of a body of these messages, by what its tools and its
        # "system" member say (see ``_messages_shape``).
        self.shapes: dict[tuple[Any, ...], RequestShape] = {}
        self.base: tuple[int, dict[RequestShape, Any]] | None = (start, before.readings) if before is not None else None


def _walk(messages: tuple[Any, ...], start: int, before: MessagesRead | None) -> MessagesRead:
    read = MessagesRead(messages, before, start)
    chat, anthropic, not_object = read.chat, read.anthropic, read.not_object
    for position in range(start + 1, len(messages) + 1):
        message = messages[position - 1]
        if type(message) is not dict and not is_object(message):
            if not_object is None:
                not_object = (position, type(message).__name__)
            continue
        if chat is None and (message.get("role") in _CHAT_ROLES or "tool_calls" in message):
            chat = position
        content = message.get("content")
        if anthropic is None and isinstance(content, list):
            for block in content:
                if (type(block) is dict or is_object(block)) and block.get("type") in _ANTHROPIC_BLOCKS:
                    anthropic = position
                    break
    read.chat, read.anthropic, read.not_object = chat, anthropic, not_object
    return read


# The conversations seen lately.
_MESSAGES = PrefixMemo(_walk)


def read_messages(messages: Sequence[Any]) -> MessagesRead:
    """The ``MessagesRead`` of a list (or tuple) of messages or input
    items: kept, or read for those not kept."""
    return _MESSAGES.get(messages)


def _messages_shape(body: Mapping[str, Any], tools: Sequence[Any], read: MessagesRead) -> RequestShape:
    """Anthropic or Chat Completions, from the tools, the "system" member
    and the messages; ValueError when they disagree or say nothing while
    there are tools."""
    if read.not_object is not None:
        _fail("message {} is a {}, not an object".format(*read.not_object))
    # The first tool of a known form tells; a tool of the other form
    # further on is not a function of this shape and passes through.
    told: tuple[RequestShape, str, int] | None = None
    for position, tool in enumerate(tools, 1):
        if type(tool) is dict or is_object(tool):
            function = tool.get("function")
            if function is not None and (type(function) is dict or is_object(function)):
                told = (RequestShape.OPENAI_CHAT, "tool {} is in the Chat Completions form", position)
                break
            if "input_schema" in tool or "name" in tool:
                told = (RequestShape.ANTHROPIC, "tool {} is in the Anthropic form", position)
                break
    # What the messages say is the same for every body that sends them:
    # the outcome is kept with them, by what the rest of the body says.
    key = (told, "system" in body, not tools)
    found = read.shapes.get(key)
    if found is None:
        found = read.shapes[key] = _voted(*key, read)
    return found


def _voted(told: tuple[RequestShape, str, int] | None, system: bool, no_tools: bool,
           read: MessagesRead) -> RequestShape:
    """``_messages_shape`` from the tools' vote (`told`), whether the body
    has a "system" member and has no tools, and what was read of the
    messages."""
    # Each vote: the shape, and why, as a text and the place it names (put
    # together only when the votes disagree).
    votes: list[tuple[RequestShape, str, Any]] = [told] if told is not None else []
    if system:
        votes.append((RequestShape.ANTHROPIC, 'it has a "system" member', None))
    if read.chat is not None:
        votes.append((RequestShape.OPENAI_CHAT, "message {} is a Chat Completions message", read.chat))
    if read.anthropic is not None:
        votes.append((RequestShape.ANTHROPIC, "message {} holds Anthropic tool blocks", read.anthropic))
    if not votes:
        if not no_tools:
            _fail("its tools are in no known form (Anthropic, Chat Completions)")
        return RequestShape.ANTHROPIC  # no tools and nothing else to tell: nothing is pruned either way
    shape = votes[0][0]
    for other, _, _ in votes:
        if other is not shape:
            why: dict[RequestShape, str] = {}
            for voted, text, place in votes:
                why.setdefault(voted, text.format(place))
            _fail("it mixes the Anthropic and the Chat Completions forms ("
                  + "; ".join(why[s] for s in (RequestShape.ANTHROPIC, RequestShape.OPENAI_CHAT)) + ")")
    return shape


def detect_shape(body: Any) -> RequestShape:
    """The API `body` is for. Raises TypeError when it is not a mapping and
    ValueError when it is not a request of a known shape."""
    return _detect(body)[0]


def _chat_tool(tools: Sequence[Any]) -> int | None:
    """The place (from 1) of the first tool in the Chat Completions form."""
    try:
        functions = list(map(dict.get, tools, repeat("function")))
    except TypeError:  # a tool that is no dict
        functions = [tool.get("function") if is_object(tool) else None for tool in tools]
    if functions.count(None) == len(functions):
        return None
    return next((position for position, function in enumerate(functions, 1) if is_object(function)), None)


def _refuse_chat_tool(position: int | None) -> None:
    """Refuses a Responses body whose tool at `position` is in the Chat
    Completions form."""
    if position is not None:
        _fail(f"tool {position} is in the Chat Completions form; the Responses API takes flat "
              'function tools ({"type": "function", "name": ...})')


def _detect(body: Any, tools_checked: bool = True) -> tuple[RequestShape, MessagesRead | None, Sequence[Any]]:
    """``detect_shape``, what was read of the messages or input items
    (None for an input of one text) and the tools. Without `tools_checked`, the caller
    refuses a Responses body's tool in the Chat Completions form itself
    (``_refuse_chat_tool``)."""
    if type(body) is not dict and not is_object(body):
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
        if isinstance(items, str):
            read = None
        elif isinstance(items, (list, tuple)):
            read = _MESSAGES.get(items)
            if read.not_object is not None:
                _fail("input item {} is a {}, not an object".format(*read.not_object))
        else:
            _fail(f'"input" is a {type(items).__name__}, not a string or a list of items')
        if tools_checked:
            _refuse_chat_tool(_chat_tool(tools))
        return RequestShape.OPENAI_RESPONSES, read, tools
    messages = body["messages"]
    if not isinstance(messages, (list, tuple)):
        _fail(f'"messages" is a {type(messages).__name__}, not a list')
    read = _MESSAGES.get(messages)
    return _messages_shape(body, tools, read), read, tools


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


class _Tools(NamedTuple):
    """What pruning reads of a body's tools (see ``RequestBody``)."""

    functions: list[int]  # the positions of the function tools
    names: list[Any]  # the name of each tool (None when it has none)
    descriptions: list[str]  # the description of each function tool ("" when it has none)
    function_names: list[Any]  # the name of each function tool
    position: dict[Any, int]  # function tool name to its place among the function tools
    names_usable: bool  # whether the function tools' names are strings, each once
    kept: dict[str, Any]  # what is worked out from these tools, kept for the requests that send them again
    chat_tool: int | None = None  # in a Responses body, the place of the first tool in the Chat Completions form


# The "type" that stands for a tool that is not an object.
_NOT_AN_OBJECT = object()


def _shallow(shape: RequestShape, tools: list[Any]) -> tuple[Any, ...] | None:
    """(shape, each tool's type, name, description): all that is read of
    the tools, read without a loop in Python; None when a tool (or an
    OpenAI tool's "function") is not a plain dict."""
    try:
        definitions = tools
        if shape is RequestShape.OPENAI_CHAT:
            definitions = list(map(dict.get, tools, repeat("function")))
        return (shape, tuple(map(dict.get, tools, repeat("type"))),
                tuple(map(dict.get, definitions, repeat("name"))),
                tuple(map(dict.get, definitions, repeat("description"))))
    except TypeError:  # dict.get of a value that is no dict
        return None


def _read_slowly(shape: RequestShape, tools: list[Any]) -> tuple[Any, ...]:
    """``_shallow`` for tools of any kind."""
    kinds: list[Any] = []
    names: list[Any] = []
    descriptions: list[Any] = []
    for tool in tools:
        if not is_object(tool):
            kinds.append(_NOT_AN_OBJECT)
            names.append(None)
            descriptions.append("")
            continue
        definition = tool.get("function") if shape is RequestShape.OPENAI_CHAT else tool
        if not is_object(definition):
            definition = {}
        kinds.append(tool.get("type"))
        names.append(definition.get("name"))
        descriptions.append(definition.get("description"))
    return shape, kinds, names, descriptions


def _tools_of(shape: RequestShape, kinds: Sequence[Any], names: Sequence[Any], descriptions: Sequence[Any]) -> _Tools:
    # Anthropic custom tools have no type, or "custom"; its server tools
    # name their own. The OpenAI functions say "function". A tool that is
    # not an object counts as a function: the pruner refuses it, by
    # position.
    if shape is RequestShape.ANTHROPIC:
        functions = [i for i, kind in enumerate(kinds) if kind is None or kind == "custom" or kind is _NOT_AN_OBJECT]
    else:
        functions = [i for i, kind in enumerate(kinds) if kind == "function" or kind is _NOT_AN_OBJECT]
    function_names = [names[i] for i in functions]
    position = {name: i for i, name in enumerate(function_names) if type(name) is str}
    return _Tools(functions, list(names), [d if type(d) is str else "" for d in (descriptions[i] for i in functions)],
                  function_names, position, len(position) == len(function_names), {})


# What was read of the tool lists seen, by all it was read from: most
# callers send the same tools request after request. Read only once made.
_tools_seen = functools.lru_cache(maxsize=64)(lambda read: _tools_of(*read))


# What was read of the tool lists seen, by their content key: a pruner
# recognises a list sent again by one walk of it, which then serves both
# the reading of the body and the pruning.
_tools_by_key: dict[tuple[RequestShape, bytes], _Tools] = {}
_TOOLS_KEPT = 64


def _read_tools(shape: RequestShape, tools: list[Any], key: bytes | None) -> _Tools:
    if key is not None:
        found = _tools_by_key.get((shape, key))
        if found is None:
            # Read afresh, not through the cache by names and descriptions:
            # what is kept with it (the lookups, read from the schemas)
            # then follows this very content.
            found = _tools_of(*(_shallow(shape, tools) or _read_slowly(shape, tools)))
            if shape is RequestShape.OPENAI_RESPONSES:
                found = found._replace(chat_tool=_chat_tool(tools))
            if len(_tools_by_key) >= _TOOLS_KEPT:
                _tools_by_key.clear()
            _tools_by_key[(shape, key)] = found
        return found
    read = _shallow(shape, tools)
    if read is not None:
        try:
            return _tools_seen(read)
        except Exception:
            pass  # a member read is not hashable, or compared with a kept one raised
    return _tools_of(*_read_slowly(shape, tools))


class RequestBody:
    """A request body read for pruning: its `shape`, its `tools` as given,
    the positions of the function tools among them, the names its
    `tool_choice` forces, whether pruning leaves it as it is (no
    function tools, or tool calls forbidden), and `messages`, what was
    read of its messages or input items (a ``MessagesRead``; None for an
    input of one text). With `keys` (a pruner's
    ``ContentKeys``) the tools are recognised by their content key,
    `tools_key`, which the pruner then takes as it is."""

    __slots__ = ("shape", "messages", "body", "tools", "tools_key", "functions", "names", "descriptions",
                 "function_names", "position", "names_usable", "kept", "function_tools", "forced", "untouched")

    def __init__(self, body: Any, keys: Any = None):
        self.shape, self.messages, tools = _detect(body, tools_checked=False)
        self.body = body
        self.tools: list[Any] = list(tools)
        self.tools_key: bytes | None = keys.key(self.tools) if keys is not None and self.tools else None
        read = _read_tools(self.shape, self.tools, self.tools_key)
        if self.shape is RequestShape.OPENAI_RESPONSES:
            # Worked out with the rest of the tools' reading when they were
            # recognised by their content key.
            _refuse_chat_tool(read.chat_tool if self.tools_key is not None else _chat_tool(self.tools))
        self.functions = read.functions
        self.names = read.names
        self.descriptions = read.descriptions
        self.function_names = read.function_names
        self.position = read.position
        self.names_usable = read.names_usable
        # Kept for the bodies that send the same tools (see ``_tools_seen``).
        self.kept = read.kept
        # The function tools: the list of all the tools when they all are.
        self.function_tools = self.tools if len(self.functions) == len(self.tools) else \
            [self.tools[i] for i in self.functions]
        choice = body.get("tool_choice")
        self.forced = _forced_names(self.shape, choice) if choice is not None else []
        self.untouched = not self.functions or (choice is not None and _tools_disabled(self.shape, choice))

    def named(self, tools: list[Any]) -> dict[Any, Any]:
        """Name to tool, for function tools of the body's form (those the
        pruner sent), in their order."""
        try:
            definitions = tools
            if self.shape is RequestShape.OPENAI_CHAT:
                definitions = list(map(dict.get, tools, repeat("function")))
            return dict(zip(map(dict.get, definitions, repeat("name")), tools))
        except TypeError:  # dict.get of a value that is no dict
            return {function_name(tool) if self.shape is RequestShape.OPENAI_CHAT else tool.get("name"): tool
                    for tool in tools}

    def with_tools(self, chosen: Mapping[Any, Any], whole: Container[Any], order: Sequence[Any]) -> dict[str, Any]:
        """A new body: every member as given but "tools", which holds the
        tools that are not functions in their places and, in the places of
        the function tools, those `order` names (in the body's order): as
        given for those in `whole`, else as `chosen` (name to the tool to
        send) maps them; the other function tools are left out."""
        if self.function_tools is self.tools and self.names_usable:
            # Only functions, named once each: the tools sent, in their order.
            tools, position = self.tools, self.position
            return {**self.body, "tools": [tools[position[name]] if name in whole else chosen[name]
                                           for name in order]}
        is_function = set(self.functions)
        out: list[Any] = []
        for i, (tool, name) in enumerate(zip(self.tools, self.names)):
            if i not in is_function or name in whole:
                out.append(tool)
            elif name in chosen:
                out.append(chosen[name])
        return {**self.body, "tools": out}


def read_body(body: Any, keys: Any = None) -> RequestBody:
    """`body` read for pruning (see ``RequestBody``); raises as
    ``detect_shape``."""
    return RequestBody(body, keys)
