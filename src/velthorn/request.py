"""A request's tools, checked and keyed, and what a pruner remembers about
the requests it saw.

The module skips quietly what it cannot use (a tools value that is not a
list, a tool without a usable name); the pipeline refuses it instead,
naming each tool (``check_tools``). A request's tools are keyed by their
content, so that what depends only on them (their check, their
classification, their catalog) is worked out once for requests that send
them again.
"""

from __future__ import annotations

import json
import threading
from functools import cached_property
from collections.abc import Mapping, Sequence
from typing import Any

from velthorn import _native
from velthorn.catalog_cache import ContentKeys
from velthorn.formats import schema_member, tool_definition
from velthorn.request_bodies import is_object
from velthorn.tool_facts import Facts, ToolFacts, problems
from velthorn.toolfile import name_problem

__all__ = ["Memos", "Request", "check_tools"]

_UNKNOWN: Any = object()


def _own_problem(tool: Any) -> str | None:
    """Why a tool cannot be pruned, whatever the tools beside it, or None."""
    if not is_object(tool):
        return f"is a {type(tool).__name__}, not a tool definition"
    definition = tool_definition(tool)
    name = definition.get("name")
    if type(name) is not str and not isinstance(name, str):
        return 'it has no "name"' if name is None else 'its "name" is not a string'
    problem = name_problem(name)
    if problem is not None:
        return problem
    key = schema_member(tool)
    if key is not None and definition[key] is not None and not is_object(definition[key]):
        return f'its "{key}" is not an object'
    return None


def _tool_problem(tool: Any, first: dict[str, int], own: str | None = _UNKNOWN) -> str | None:
    """Why a tool cannot be pruned (given the names seen before it), or
    None. `own` is its ``_own_problem`` when already known."""
    if own is _UNKNOWN:
        own = _own_problem(tool)
    if own is not None:
        return own
    name = tool_definition(tool)["name"]
    if name in first:
        return f"its name repeats tool {first[name]}"
    return None


def check_tools(tools: Any) -> list[str]:
    """The names of the tools of a request, checked. Raises TypeError when
    `tools` is not a list (or tuple) and ValueError naming every tool that
    cannot be pruned: one that is not an object, has no usable name, repeats
    another's name, or whose schema member is not an object."""
    return _checked_names(tools, None)


def _checked_names(tools: Any, facts: Sequence[Facts | None] | None) -> list[str]:
    """``check_tools``; `facts` (``ToolFacts.of(tools)``) lets the tools
    checked before skip their own check."""
    if not isinstance(tools, (list, tuple)):
        raise TypeError(f"tools must be a list of tool definitions, not {type(tools).__name__}")
    if facts is None:
        owns: Sequence[Any] = [_UNKNOWN] * len(tools)
    else:
        owns = problems(tools, facts, _native.path_json_ext(), _own_problem)
    first: dict[str, int] = {}
    for position, (tool, own) in enumerate(zip(tools, owns), 1):
        if _tool_problem(tool, first, own) is not None:
            _refuse(tools)
        first[tool_definition(tool)["name"]] = position
    for name in first:
        if not name.isascii():
            # The module takes only names that are valid text: a lone
            # surrogate would fail it before the tool is built, unnamed.
            try:
                name.encode("utf-8")
            except UnicodeEncodeError as exc:
                raise ValueError(f"tool {name!r}: {exc}") from None
    return list(first)


def _refuse(tools: Sequence[Any]) -> None:
    """Raises ValueError naming every tool of `tools` that cannot be pruned."""
    first: dict[str, int] = {}
    problems = []
    for position, tool in enumerate(tools, 1):
        problem = _tool_problem(tool, first)
        if problem is None:
            first[tool_definition(tool)["name"]] = position
            continue
        name = tool_definition(tool).get("name") if isinstance(tool, Mapping) else None
        label = f" {json.dumps(name)}" if isinstance(name, str) and name else ""
        problems.append(f"tool {position}{label}: {problem}")
    raise ValueError("cannot prune these tools:\n  " + "\n  ".join(problems))


class Memo:
    """A bounded map kept by a pruner (emptied when full), safe to share
    between threads."""

    def __init__(self, maxsize: int = 4096):
        self._items: dict[Any, Any] = {}
        self._maxsize = maxsize
        self._lock = threading.Lock()

    def get(self, key: Any) -> Any:
        return self._items.get(key)

    def put(self, key: Any, value: Any) -> None:
        with self._lock:
            if len(self._items) >= self._maxsize:
                self._items.clear()
            self._items[key] = value


class Memos:
    """What a pruner keeps about the requests it saw, besides their
    catalogs: each a bounded map, safe to share between threads."""

    def __init__(self) -> None:
        self.keys = ContentKeys()  # the content keys of tool lists that come again
        self.checked = Memo(256)  # the names of requests already checked, by content
        self.classified = Memo(256)  # the catalog's and the passing tools, by content and context
        self.tokens = Memo(256)  # the tokens of the passing tools, by content, context and encoding
        self.tools = ToolFacts()  # what is worked out of each tool alone, by tool


class Request:
    """A request's tools, checked: the tools as given, their names, the
    name-only stand-ins that the classification and ordering steps take
    (they read nothing but the name), and the key of their content. A
    request whose content was checked before is not checked again.
    `key`, when given, is ``memos.keys.key`` of these very tools, worked out
    by the caller for a purpose of its own."""

    def __init__(self, tools: Any, memos: Memos, key: bytes | None = None):
        if not isinstance(tools, (list, tuple)):
            check_tools(tools)  # raises
        self.tools = list(tools)
        self._memos = memos
        self.key = key if key is not None else memos.keys.key(self.tools, lambda: self.facts)
        checked = memos.checked
        # Which names are usable depends on the catalog's JSON extension.
        checked_key = (self.key, _native.path_json_ext()) if self.key is not None else None
        known = checked.get(checked_key) if checked_key is not None else None
        if known is None:
            names = _checked_names(self.tools, self.facts)
            known = (names, {name: i for i, name in enumerate(names)}, [{"name": name} for name in names])
            if checked_key is not None:
                checked.put(checked_key, known)
        # Shared by the requests with this content: read only.
        self.names: list[str] = known[0]
        self.position: dict[str, int] = known[1]
        self.stubs: list[dict[str, str]] = known[2]

    @cached_property
    def facts(self) -> list[Facts | None]:
        """What is known of each tool alone (``ToolFacts``), in request
        order."""
        return self._memos.tools.of(self.tools)
