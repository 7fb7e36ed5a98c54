"""What a conversation says about each tool beyond the words of its query:
the families it works in.

A family is worked in when the conversation called or forced one of its
tools (its tools then get a score bonus), and the family of the tool the
query matches best is where the next step likely is: more of the tools of
these families are sent than their own scores would earn (the step before
the one asked for, such as changing directory before moving a file, rarely
shares its words). What is worked out per tool set (the families, a BM25
index of the tools' names and descriptions) is kept for the requests that
send the same tools again.
"""

from __future__ import annotations

from collections.abc import Iterable, Mapping, Sequence
from typing import Any

from velthorn.families import tool_families
from velthorn.request import Memo
from velthorn.selectors import BM25Selector

__all__ = ["ToolSet", "tool_set", "family_bonus"]


class ToolSet:
    """The function tools of a request, as the signals read them: each
    tool's family, the tools of each family of more than one, and (made on
    first use) a BM25 index over their names and descriptions."""

    def __init__(self, names: Sequence[str], descriptions: Sequence[str], declared: Mapping[str, Iterable[str]] | None):
        self.names = list(names)
        self.descriptions = list(descriptions)
        self.position = {name: i for i, name in enumerate(self.names)}
        self.family = tool_families(list(zip(self.names, descriptions)), declared)
        members: dict[str, list[int]] = {}
        for i, name in enumerate(self.names):
            members.setdefault(self.family[name], []).append(i)
        # The tools of each family, for the families of more than one tool.
        self.members = {family: found for family, found in members.items() if len(found) > 1}
        self._score: Any = None

    def family_of(self, name: str) -> str | None:
        """The family of a tool of the set, when it holds other tools."""
        family = self.family.get(name)
        return family if family in self.members else None

    def scores(self, query: str) -> Any:
        """Each tool's BM25 score for `query` (a NumPy array), the best 1.0,
        by the tool's name and description. (The words of the schemas
        match more by chance than by purpose here: measured, they lose
        tools, and cost four times as much.)"""
        if self._score is None:
            self._score = _SELECTOR.prepare([{"full_schema": {"name": name, "description": description}}
                                             for name, description in zip(self.names, self.descriptions)])
        return self._score(query)


_SELECTOR = BM25Selector()
_TOOL_SETS = Memo(64)


def tool_set(names: list[str], descriptions: list[str], declared: Mapping[str, Iterable[str]] | None) -> ToolSet:
    """The ``ToolSet`` of the function tools of these `names` and
    `descriptions`, kept for the requests that send them again."""
    key = (tuple(names), tuple(descriptions)) if not declared else None
    found = _TOOL_SETS.get(key) if key is not None else None
    if found is None:
        found = ToolSet(names, descriptions, declared)
        if key is not None:
            _TOOL_SETS.put(key, found)
    return found


def family_bonus(tools: ToolSet, working: Sequence[str], bonus: float) -> dict[str, float]:
    """Tool name to `bonus` for the tools of the families of the `working`
    tools (called or forced)."""
    if not bonus:
        return {}
    out: dict[str, float] = {}
    for family in dict.fromkeys(tools.family_of(name) for name in working):
        if family is not None:
            out.update((tools.names[i], bonus) for i in tools.members[family])
    return out


def family_mates(tools: ToolSet, working: Sequence[str], query: str, sent: Iterable[str], slots: int) -> list[str]:
    """Up to `slots` tools not in `sent` from the families the conversation
    works in: those of the `working` tools (called or forced) and of the
    tool the query matches best; those that match the query better
    first."""
    import numpy as np

    if slots <= 0:
        return []
    scores = np.asarray(tools.scores(query), dtype=np.float64) if query else np.zeros(len(tools.names))
    best = int(np.argmax(scores)) if len(scores) else -1
    families = [tools.family_of(name) for name in working]
    if best >= 0 and scores[best] > 0.0:
        families.append(tools.family_of(tools.names[best]))
    taken = set(sent)
    candidates = [i for family in dict.fromkeys(families) if family is not None
                  for i in tools.members[family] if tools.names[i] not in taken]
    by_score = scores.tolist()
    candidates.sort(key=lambda i: -by_score[i])
    return [tools.names[i] for i in candidates[:slots]]
