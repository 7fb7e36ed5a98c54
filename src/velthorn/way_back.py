"""A way back for the tools a request left out (off unless
``RequestSettings(way_back=True)``).

The pruned request then carries one more function, "find_tools": a model
that misses a tool calls it with what it needs, the caller answers the call
with ``find_tools(request, arguments)`` (which names the tools found), and
the next ``prune_request`` of the conversation sends the tools found whole.
A missing tool so costs one more round trip instead of a failed task:

    settings = velthorn.RequestSettings(way_back=True)
    while True:
        pruned = velthorn.prune_request(body, settings=settings)
        reply = client.messages.create(**pruned.request)
        body["messages"].append({"role": "assistant", "content": reply.content})
        calls = [block for block in reply.content if block.type == "tool_use"]
        if not calls:
            break
        body["messages"].append({"role": "user", "content": [
            {"type": "tool_result", "tool_use_id": call.id,
             "content": velthorn.find_tools(body, call.input) if call.name == velthorn.FIND_TOOLS
             else run_my_tool(call)}
            for call in calls]})
"""

from __future__ import annotations

import json
from collections.abc import Mapping
from typing import Any

from velthorn.request_bodies import RequestShape, is_object, read_body
from velthorn.request_signals import ToolSet, tool_set

__all__ = ["FIND_TOOLS", "find_tools", "found_tools", "search_tool", "searches"]

FIND_TOOLS = "find_tools"
# How many tools one search brings back.
FOUND_PER_SEARCH = 3

_DESCRIPTION = ("Finds tools that were left out of this request. Call it when none of the tools you have fits "
                "what you need to do next, describing that step; the tools found come with the next request.")
_SCHEMA = {"type": "object", "properties": {"need": {
    "type": "string", "description": "The step you need a tool for, in a few words."}}, "required": ["need"]}


def search_tool(shape: RequestShape) -> dict[str, Any]:
    """The "find_tools" function in the tool form of `shape`."""
    if shape is RequestShape.ANTHROPIC:
        return {"name": FIND_TOOLS, "description": _DESCRIPTION, "input_schema": _SCHEMA}
    if shape is RequestShape.OPENAI_CHAT:
        return {"type": "function", "function": {"name": FIND_TOOLS, "description": _DESCRIPTION,
                                                 "parameters": _SCHEMA}}
    return {"type": "function", "name": FIND_TOOLS, "description": _DESCRIPTION, "parameters": _SCHEMA}


def _need(arguments: Any) -> str:
    """The "need" of a call's arguments: a mapping, or its JSON text."""
    if isinstance(arguments, str):
        try:
            arguments = json.loads(arguments)
        except ValueError:
            return arguments
    need = arguments.get("need") if is_object(arguments) else None
    return need if isinstance(need, str) else ""


def searches(shape: RequestShape, body: Mapping[str, Any]) -> list[str]:
    """What the conversation's "find_tools" calls asked for, in order."""
    out = []
    if shape is RequestShape.OPENAI_RESPONSES:
        items = body["input"] if not isinstance(body["input"], str) else []
        out = [_need(item.get("arguments")) for item in items
               if item.get("type") == "function_call" and item.get("name") == FIND_TOOLS]
    for message in body.get("messages", []) if shape is not RequestShape.OPENAI_RESPONSES else []:
        content = message.get("content")
        for block in content if shape is RequestShape.ANTHROPIC and isinstance(content, list) else []:
            if is_object(block) and block.get("type") == "tool_use" and block.get("name") == FIND_TOOLS:
                out.append(_need(block.get("input")))
        calls = message.get("tool_calls") if shape is RequestShape.OPENAI_CHAT else None
        for call in calls if isinstance(calls, list) else []:
            function: Any = call.get("function") if is_object(call) else None
            if is_object(function) and function.get("name") == FIND_TOOLS:
                out.append(_need(function.get("arguments")))
    return [need for need in out if need.strip()]


def found_tools(tools: ToolSet, need: str) -> list[str]:
    """The names of the tools that match `need` best (at most
    ``FOUND_PER_SEARCH``, none that share no word with it)."""
    import numpy as np

    scores = np.asarray(tools.scores(need), dtype=np.float64)
    best = np.argsort(-scores, kind="stable")[:FOUND_PER_SEARCH]
    return [tools.names[i] for i in best.tolist() if scores[i] > 0.0]


def find_tools(request: Any, arguments: Any) -> str:
    """The answer to a "find_tools" call of a conversation: `request` is the
    request body (as before pruning), `arguments` the call's arguments (a
    dict, or the JSON text OpenAI sends). Names the tools found, which the
    next ``prune_request`` of the conversation sends whole."""
    body = read_body(request)
    names = [name if isinstance(name, str) else "" for name in body.function_names]
    found = found_tools(tool_set(names, body.descriptions, None, body.function_tools, body.kept), _need(arguments))
    if not found:
        return "No tool matches that; describe the step in other words."
    return f"Found {', '.join(found)}: they come with the next request."
