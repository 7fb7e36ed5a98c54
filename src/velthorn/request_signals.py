"""What a conversation says about each tool beyond the words of its query:
the families it works in, and the steps that come before a tool.

A family is worked in when the conversation called or forced one of its
tools (its tools then get a score bonus), and the family of the tool the
query matches best is where the next step likely is: more of the tools of
these families are sent than their own scores would earn (the step before
the one asked for, such as changing directory before moving a file, rarely
shares its words).

A tool's inputs often come from another tool of its family: a trade takes
the symbol that "get_symbol_by_name" looks up, a message the user id that
"get_user_id" finds. Such a lookup is a prerequisite of the tools whose
required parameters name what it gets, and is sent with them.

What is worked out per tool set (the families, the prerequisites, a BM25
index of the tools' names and descriptions) is kept for the requests that
send the same tools again, by the content of the tool list (a schema
changed in place gives another content). Tools whose content cannot be
keyed are matched by their names and descriptions instead: there a schema
changed in place only weighs on which tools are chosen until the set
changes, never on what is sent.
"""

from __future__ import annotations

from collections.abc import Container, Iterable, Mapping, Sequence
from typing import Any

from velthorn.families import name_words, tool_families
from velthorn.formats import schema_member, tool_definition
from velthorn.request_bodies import is_object
from velthorn.selectors import BM25Selector

__all__ = ["ToolSet", "tool_set", "working_families", "family_bonus", "family_mates", "prerequisites"]

# The verbs of a lookup's name: what follows them, up to a linking word, is
# what the lookup gets ("get_symbol_by_name" gets a "symbol").
# (Listings and searches are left out: they return many things, and would
# join nearly every tool of a large set.)
_LOOKUP_VERBS = frozenset("get find lookup fetch retrieve read".split())
_LINK_WORDS = frozenset("by from based for of with on in to at".split())


def _stem(word: str) -> str:
    """A word without a plural's "s": "issues" and "issue" match."""
    return word[:-1] if len(word) > 3 and word.endswith("s") and not word.endswith("ss") else word


def _looked_up(name: str) -> frozenset[str]:
    """What a tool named `name` looks up, as stemmed words (empty for a tool
    that is no lookup)."""
    words = name_words(name.rpartition("__")[2] if name.startswith("mcp__") else name)
    for i, word in enumerate(words):
        if word in _LOOKUP_VERBS:
            got = []
            for after in words[i + 1:]:
                if after in _LINK_WORDS:
                    break
                got.append(_stem(after))
            return frozenset(got)
    return frozenset()


def _required_inputs(tool: Any) -> list[frozenset[str]]:
    """The words (stemmed) of each required parameter of a tool: its name
    and its description."""
    if not is_object(tool):
        return []
    definition = tool_definition(tool)
    member = schema_member(tool) if is_object(definition) else None
    schema: Any = definition[member] if member is not None else None
    if not is_object(schema):
        return []
    properties, required = schema.get("properties"), schema.get("required")
    if not is_object(properties) or not isinstance(required, list):
        return []
    out = []
    for parameter in required:
        if not isinstance(parameter, str):
            continue
        described = properties.get(parameter)
        text = described.get("description") if is_object(described) else None
        words = name_words(parameter) + (name_words(text) if isinstance(text, str) else [])
        out.append(frozenset(map(_stem, words)))
    return out


class ToolSet:
    """The function tools of a request, as the signals read them: each
    tool's family, the tools of each family of more than one, and (made on
    first use) a BM25 index over their names and descriptions."""

    def __init__(self, names: Sequence[str], descriptions: Sequence[str], declared: Mapping[str, Iterable[str]] | None,
                 tools: Sequence[Any]):
        self.names = list(names)
        self.descriptions = list(descriptions)
        self.position = {name: i for i, name in enumerate(self.names)}
        self.family = tool_families(list(zip(self.names, descriptions)), declared)
        members: dict[str, list[int]] = {}
        for i, name in enumerate(self.names):
            members.setdefault(self.family[name], []).append(i)
        # The tools of each family, for the families of more than one tool.
        self.members = {family: found for family, found in members.items() if len(found) > 1}
        # Tool name to its family, for the tools of the families above.
        self.in_family = {name: family for name, family in self.family.items() if family in self.members}
        # Tool name to the names of its prerequisites, for the tools that have any.
        self.before = {self.names[i]: [self.names[j] for j in found]
                       for i, found in self._prerequisites(tools).items()}
        self._score: Any = None
        # Filled as used, by any thread: a lost race only computes twice.
        self._rankings: dict[tuple[str, tuple[str, ...]], list[str]] = {}
        self.bonuses: dict[tuple[Any, ...], dict[str, float]] = {}  # see ``family_bonus``
        self._by_query: dict[str, Any] = {}

    def _prerequisites(self, tools: Sequence[Any]) -> dict[int, list[int]]:
        """Tool position to the positions of the lookups that get what one
        of its required parameters names: lookups of its own family, or for
        a tool of no family, lookups of no family (tool sets written
        without any sign of belonging together are common; a lookup of
        another family is a false match: an "event" of a review is no
        calendar event)."""
        groups: dict[str | None, list[int]] = {}
        for i, name in enumerate(self.names):
            groups.setdefault(self.family_of(name), []).append(i)
        out: dict[int, list[int]] = {}
        for found in groups.values():
            lookups = [(j, got) for j in found if (got := _looked_up(self.names[j]))]
            for i in found if lookups else ():
                inputs = _required_inputs(tools[i])
                needed = [j for j, got in lookups if j != i and any(got <= words for words in inputs)]
                if needed:
                    out[i] = needed
        return out

    def family_of(self, name: str) -> str | None:
        """The family of a tool of the set, when it holds other tools."""
        return self.in_family.get(name)

    def family_ranking(self, query: str, families: tuple[str, ...]) -> list[str]:
        """The tools of these `families` and of the family of the tool
        `query` matches best, those that match it better first (ties in the
        order of the families and of the tools). Kept for the last queries,
        as ``scores``."""
        key = (query, families)
        found = self._rankings.get(key)
        if found is None:
            import numpy as np

            scores = self.scores(query) if query else np.zeros(len(self.names))
            best = int(np.argmax(scores)) if len(scores) else -1
            looked: list[str | None] = list(families)
            if best >= 0 and scores[best] > 0.0:
                looked.append(self.family_of(self.names[best]))
            found = []
            members = [self.members[family] for family in dict.fromkeys(looked) if family is not None]
            if members:
                candidates = np.concatenate([np.asarray(m, dtype=np.intp) for m in members])
                ranked = candidates[np.argsort(-scores[candidates], kind="stable")].tolist()
                found = [self.names[i] for i in ranked]
            if len(self._rankings) >= _QUERIES_KEPT:
                self._rankings.clear()
            self._rankings[key] = found
        return found

    def scores(self, query: str) -> Any:
        """Each tool's BM25 score for `query` (a NumPy array of float64,
        read only), the best 1.0, by the tool's name and description. (The
        words of the schemas match more by chance than by purpose here:
        measured, they lose tools, and cost four times as much.) The scores
        of the last queries are kept: an agent sends the same query again
        with each tool result of a turn."""
        found = self._by_query.get(query)
        if found is None:
            import numpy as np

            if self._score is None:
                self._score = _SELECTOR.prepare([{"full_schema": {"name": name, "description": description}}
                                                 for name, description in zip(self.names, self.descriptions)])
            found = np.asarray(self._score(query), dtype=np.float64)
            found.setflags(write=False)
            if len(self._by_query) >= _QUERIES_KEPT:
                self._by_query.clear()
            self._by_query[query] = found
        return found


# The bonus that keeps a tool out of the pruner's choice: below any score.
_OUT_OF_CHOICE = -1e9
# How many queries' scores a tool set keeps.
_QUERIES_KEPT = 32
_SELECTOR = BM25Selector()


def tool_set(names: list[str], descriptions: list[str], declared: Mapping[str, Iterable[str]] | None,
             tools: Sequence[Any], kept: dict[str, Any]) -> ToolSet:
    """The ``ToolSet`` of the function `tools` of these `names` and
    `descriptions`; `kept` is where what is worked out from these tools
    is kept (``RequestBody.kept``), for the requests that send them again.
    (Families the caller declares are not kept.)"""
    if declared:
        return ToolSet(names, descriptions, declared, tools)
    found = kept.get("tool set")
    if found is None:
        # Two threads may both build it: the same set, one of them kept.
        found = kept["tool set"] = ToolSet(names, descriptions, None, tools)
    return found


def working_families(tools: ToolSet, working: Sequence[str]) -> tuple[str, ...]:
    """The families (of more than one tool) of the `working` tools, in
    order."""
    found: dict[Any, None] = dict.fromkeys(map(tools.in_family.get, working))
    found.pop(None, None)
    return tuple(found)


def family_bonus(tools: ToolSet, families: tuple[str, ...], bonus: float, anchors: Sequence[str]) -> dict[str, float]:
    """Tool name to `bonus` for the tools of these `families`, and to
    `_OUT_OF_CHOICE` for the `anchors` (the tools sent whole whatever the
    pruner makes of them: kept out of its choice). Kept for the requests
    that come again: read only."""
    key = (families, bonus, tuple(anchors))
    found = tools.bonuses.get(key)
    if found is None:
        found = {tools.names[i]: bonus for family in families for i in tools.members[family]} if bonus else {}
        found.update(dict.fromkeys(anchors, _OUT_OF_CHOICE))
        if len(tools.bonuses) >= _QUERIES_KEPT:
            tools.bonuses.clear()
        tools.bonuses[key] = found
    return found


def family_mates(tools: ToolSet, families: tuple[str, ...], query: str, sent: Container[str], slots: int) -> list[str]:
    """Up to `slots` tools not in `sent` from the families the conversation
    works in: the `families` of the tools called or forced
    (``working_families``) and that of the tool the query matches best;
    those that match the query better first."""
    if slots <= 0:
        return []
    out = []
    for name in tools.family_ranking(query, families):
        if name not in sent:
            out.append(name)
            if len(out) == slots:
                break
    return out


def prerequisites(tools: ToolSet, chosen: Iterable[str], taken: Container[str], also: Container[str] = ()) -> list[str]:
    """The lookups that get what the `chosen` tools' required parameters
    name (see the module), those in neither `taken` nor `also`."""
    out: dict[str, None] = {}
    before = tools.before
    for name in chosen:
        for lookup in before.get(name, ()):
            if lookup not in taken and lookup not in also:
                out[lookup] = None
    return list(out)
