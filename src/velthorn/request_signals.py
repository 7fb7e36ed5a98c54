"""What a conversation says about each tool beyond the words of its query:
the families it works in.

A family is worked in when the conversation called or forced one of its
tools (its tools then get a score bonus), and the family of the tool the
query matches best is where the next step likely is: more of the tools of
these families are sent than their own scores would earn (the step before
the one asked for, such as changing directory before moving a file, rarely
shares its words). What is worked out per tool set (the families, a BM25
index of the whole tools) is kept for the requests that send the same tools
again.
"""

from __future__ import annotations

from collections.abc import Iterable, Mapping, Sequence
from typing import Any

from velthorn.catalog_cache import ContentKeys
from velthorn.families import tool_families
from velthorn.formats import to_catalog_tool, tool_definition
from velthorn.request import Memo
from velthorn.selectors import BM25Selector

__all__ = ["ToolSet", "tool_set", "family_bonus"]


class ToolSet:
    """The function tools of a request, as the signals read them: each
    tool's family, the families of more than one tool, and (made on first
    use) a BM25 index over the whole tools."""

    def __init__(self, functions: Sequence[Any], declared: Mapping[str, Iterable[str]] | None):
        import numpy as np

        self.tools = [to_catalog_tool(tool) for tool in functions]
        self.names = [tool["name"] for tool in self.tools]
        descriptions = [t.get("description", "") for t in self.tools]
        self.family = tool_families(list(zip(self.names, descriptions)), declared)
        ids: dict[str, int] = {}
        self.family_id = np.asarray([ids.setdefault(self.family[name], len(ids)) for name in self.names],
                                    dtype=np.intp)
        sizes = np.bincount(self.family_id, minlength=len(ids))
        self.shared = sizes[self.family_id] > 1  # tools whose family holds others
        self.family_count = len(ids)
        self._score: Any = None

    def scores(self, query: str) -> Any:
        """Each tool's BM25 score for `query`, the best 1.0."""
        if self._score is None:
            entries = [{"full_schema": {"name": t["name"], "description": t.get("description", ""),
                                        "inputSchema": t.get("input_schema")}} for t in self.tools]
            self._score = _SELECTOR.prepare(entries)
        return self._score(query)


_SELECTOR = BM25Selector()
_TOOL_SETS = Memo(64)


def tool_set(functions: list[Any], declared: Mapping[str, Iterable[str]] | None, keys: ContentKeys) -> ToolSet | None:
    """The ``ToolSet`` of `functions`, kept for tool sets sent again (`keys`
    gives their content keys); None when a tool has no name (the pruner
    refuses it)."""
    if not all(isinstance(tool, Mapping) and isinstance(tool_definition(tool).get("name"), str)
               for tool in functions):
        return None
    key = keys.key(functions)
    found = _TOOL_SETS.get(key) if key is not None and not declared else None
    if found is None:
        found = ToolSet(functions, declared)
        if key is not None and not declared:
            _TOOL_SETS.put(key, found)
    return found


def family_bonus(tools: ToolSet, working: Sequence[str], bonus: float) -> dict[str, float]:
    """Tool name to `bonus` for the tools of the families of the `working`
    tools (called or forced), those alone in their family left out."""
    position = {name: i for i, name in enumerate(tools.names)}
    active = {tools.family_id[position[name]] for name in working if name in position}
    if not bonus or not active:
        return {}
    return {name: bonus for i, name in enumerate(tools.names) if tools.shared[i] and tools.family_id[i] in active}


def family_mates(tools: ToolSet, anchors: Sequence[str], query: str, sent: Iterable[str], slots: int,
                 top: int = 1) -> list[str]:
    """Up to `slots` tools not in `sent` from the families the conversation
    works in: those of the anchors and of the `top` tools the query matches
    best; those that match the query better first."""
    import numpy as np

    if slots <= 0:
        return []
    scores = np.asarray(tools.scores(query), dtype=np.float64) if query else np.zeros(len(tools.names))
    position = {name: i for i, name in enumerate(tools.names)}
    active = {tools.family_id[position[a]] for a in anchors if a in position}
    best = [i for i in np.argsort(-scores, kind="stable")[:top].tolist() if scores[i] > 0.0]
    active.update(tools.family_id[i] for i in best)
    taken = set(sent)
    candidates = [i for i in np.flatnonzero(tools.shared).tolist()
                  if tools.family_id[i] in active and tools.names[i] not in taken]
    candidates.sort(key=lambda i: -scores[i])
    return [tools.names[i] for i in candidates[:slots]]
