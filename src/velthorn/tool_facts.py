"""What the pipeline works out of each tool alone, kept per tool.

A request whose tools differ from an earlier one's by a few tools (an agent
whose tools change by one server) sends mostly the very same tool objects
again. ``ToolFacts`` remembers, per tool object, a snapshot of its content
and what was worked out of it: its own problem (the check that does not
depend on the other tools), the pair it is sent by (which also says where
its catalog form is read from), its content key, its tokens as given per
token setting and
its part of the catalogs built of it per setting of the build (the token
setting and the path settings). A tool is recognised by its id and
then by matching its snapshot, so a tool changed in place (or a new object
at a freed id) is worked out anew; tools whose content cannot be
snapshotted are never remembered. Each fact is a pure function of the
tool's content, so a remembered one is exactly what working it out again
would give.
"""

from __future__ import annotations

import threading
from collections.abc import Callable, Sequence
from typing import Any

from velthorn.engine import engine
from velthorn.formats import catalog_tool_in, sent_form

__all__ = ["Facts", "ToolFacts", "catalog_forms", "content_keys", "keep_parts", "parts", "problems", "sent_forms",
           "tokens"]

_MISSING = object()


class Facts:
    """What is known of one tool content; filled in as it is asked for."""

    __slots__ = ("tool", "snapshot", "problem", "sent_form", "key", "tokens", "parts")

    def __init__(self, tool: Any, snapshot: Any):
        self.tool = tool  # held, so that its id names it while it is remembered
        self.snapshot = snapshot
        self.problem: tuple[Any, str | None] | None = None  # (the setting it was checked under, problem)
        self.sent_form: Any = None
        self.key: bytes | None = None  # its content key (``catalog_cache.content_key``)
        self.tokens: dict[Any, int] = {}
        self.parts: dict[Any, Any] = {}  # from engine.build_catalog_parts, per setting of the build


class ToolFacts:
    """Facts of at most `maxsize` tools (emptied when full). Thread-safe:
    two threads may work out the same fact at once, and then store the same
    value. The default holds a request of 20,000 tools whole: with less, a
    request that large would find only some of its tools each time."""

    def __init__(self, maxsize: int = 32768):
        self._maxsize = maxsize
        self._items: dict[int, Facts] = {}
        self._lock = threading.Lock()

    def of(self, tools: Sequence[Any]) -> list[Facts | None]:
        """The facts of each tool (None for one that cannot be remembered),
        to hand to the functions of this module along with the tools."""
        out: list[Facts | None] = []
        new: list[tuple[int, Facts]] = []
        items = self._items
        for tool in tools:
            found = items.get(id(tool))
            if found is None or found.tool is not tool or not engine.same_content(tool, found.snapshot):
                snapshot = engine.content_snapshot(tool)
                found = None if snapshot is None else Facts(tool, snapshot)
                if found is not None:
                    new.append((id(tool), found))
            out.append(found)
        if new:
            with self._lock:
                if len(items) + len(new) > self._maxsize:
                    items.clear()
                items.update(new[:self._maxsize])
        return out


def problems(tools: Sequence[Any], facts: Sequence[Facts | None], setting: Any,
             problem: Callable[[Any], str | None]) -> list[str | None]:
    """`problem(tool)` of each tool, which depends only on the tool and on
    `setting`."""
    out = []
    for tool, known in zip(tools, facts):
        if known is not None and known.problem is not None and known.problem[0] == setting:
            out.append(known.problem[1])
            continue
        found = problem(tool)
        if known is not None:
            known.problem = (setting, found)
        out.append(found)
    return out


def catalog_forms(tools: Sequence[Any], facts: Sequence[Facts | None]) -> list[Any]:
    """``to_catalog_tool`` of each tool. Made anew from the tool as it is
    now, through its remembered form: a kept form would hold on to a schema
    object the tool may since have let go of (replaced by an equal one) and
    its caller changed."""
    return [catalog_tool_in(tool, form) for tool, form in zip(tools, sent_forms(tools, facts))]


def sent_forms(tools: Sequence[Any], facts: Sequence[Facts | None]) -> list[Any]:
    """``sent_form`` of each tool."""
    return _each(tools, facts, "sent_form", sent_form)


def content_keys(tools: Sequence[Any], facts: Sequence[Facts | None], make: Callable[[Any], Any]) -> list[Any]:
    """`make(tool)` of each tool: its content key, None for a tool that has
    none."""
    return _each(tools, facts, "key", make)


def parts(facts: Sequence[Facts | None], setting: Any) -> list[Any]:
    """The catalog part kept of each tool for a build under `setting`, or
    None (for ``engine.build_catalog_parts``, which takes a part only when
    it was made under the settings in force)."""
    return [None if known is None else known.parts.get(setting) for known in facts]


def keep_parts(facts: Sequence[Facts | None], setting: Any, built: Sequence[Any]) -> None:
    """Keeps the parts a build under `setting` gave back with the tools
    they were made of."""
    for known, part in zip(facts, built):
        if known is not None:
            known.parts[setting] = part


def _each(tools: Sequence[Any], facts: Sequence[Facts | None], fact: str, make: Callable[[Any], Any]) -> list[Any]:
    out = []
    for tool, known in zip(tools, facts):
        found = None if known is None else getattr(known, fact)
        if found is None:
            found = make(tool)
            if known is not None:
                setattr(known, fact, found)
        out.append(found)
    return out


def tokens(tools: Sequence[Any], facts: Sequence[Facts | None], setting: Any,
           count: Callable[[Sequence[Any], Any], list[int]]) -> list[int]:
    """The tokens of each tool as given in `setting`: `count(tools,
    setting)`, asked only of the tools not counted before. When that fails,
    the whole list is counted again, so that the failure names the tool
    exactly as counting all of them does."""
    out: list[Any] = [_MISSING if f is None else f.tokens.get(setting, _MISSING) for f in facts]
    todo = [i for i, n in enumerate(out) if n is _MISSING]
    if todo:
        try:
            counted = count([tools[i] for i in todo], setting)
        except RecursionError:
            raise
        except Exception:
            return count(tools, setting)
        for i, n in zip(todo, counted):
            out[i] = n
            known = facts[i]
            if known is not None:
                known.tokens[setting] = n
    return out
