"""Families of tools: tools that belong together, so that a conversation
working with one of them likely needs the others (the step before the one
asked for: changing directory before moving a file, looking a stock up
before trading it).

A tool's family is found by the first rule that applies, in this order:

1. the groups the caller declares (family name to tool names);
2. the MCP server: "mcp__<server>__<tool>" belongs to "mcp__<server>";
3. the description's preamble: the first sentence of the description when
   at least two tools open with it and it has at least four words (tool
   sets written as one family often open every description alike);
4. the name's first word ("vehicle" of "vehicle_lock_doors" or
   "vehicleLockDoors") when at least two tools share it, it is not a verb
   that names an action of any family ("get", "list", "create", ...), and
   at most a third of the tools share it.

A tool no rule places is a family of its own.
"""

from __future__ import annotations

import re
from collections import Counter
from collections.abc import Iterable, Mapping, Sequence

__all__ = ["name_words", "tool_families"]

_SENTENCE_END = re.compile(r"[.!?:;](?:\s|$)|\n")
_CAMEL = re.compile(r"(?<=[a-z0-9])(?=[A-Z])|(?<=[A-Z])(?=[A-Z][a-z])")
_NAME_WORD = re.compile(r"[^\W_]+")

# First words of tool names that say what a tool does rather than what it
# belongs to.
_ACTION_WORDS = frozenset("""
    add append apply archive assign cancel check clear close compute convert copy count create delete describe
    disable display download edit enable estimate fetch fill find follow generate get go help list load lookup
    make merge modify move open post push put query read record refresh remove rename reply request reset
    retrieve run save schedule search select send set show sort start stop submit sync toggle track transfer
    update upload validate verify view write
""".split())


def _preamble(description: str) -> str | None:
    match = _SENTENCE_END.search(description)
    first = (description[:match.start()] if match else description).strip().lower()
    return first if len(first.split()) >= 4 else None


def name_words(name: str) -> list[str]:
    """The words of a name or text, lower case, split at underscores and
    at camel case ("getZipCode" and "get_zip_code" give get, zip, code)."""
    return _NAME_WORD.findall(_CAMEL.sub(" ", name).lower())


def _first_word(name: str) -> str | None:
    words = name_words(name)
    return words[0] if len(words) > 1 else None


def tool_families(tools: Sequence[tuple[str, str]],
                  declared: Mapping[str, Iterable[str]] | None = None) -> dict[str, str]:
    """Tool name to family name for `tools`, a list of (name, description);
    see the module's rules. Family names of different rules never clash."""
    families: dict[str, str] = {}
    for family, names in (declared or {}).items():
        for name in names:
            families.setdefault(name, f"declared:{family}")
    for name, _ in tools:
        if name not in families and name.startswith("mcp__"):
            server, sep, rest = name[5:].partition("__")
            if sep and server and rest:
                families[name] = f"mcp__{server}"
    open_ = [(name, description) for name, description in tools if name not in families]
    preambles = {name: _preamble(description) for name, description in open_}
    shared = Counter(p for p in preambles.values() if p)
    for name, preamble in preambles.items():
        if preamble and shared[preamble] >= 2:
            families[name] = f"preamble:{preamble}"
    words = {name: _first_word(name) for name, _ in open_ if name not in families}
    shared = Counter(w for w in words.values() if w and w not in _ACTION_WORDS)
    limit = max(2, len(tools) // 3)
    for name, word in words.items():
        if word and 2 <= shared[word] <= limit:
            families[name] = f"prefix:{word}"
    for name, _ in tools:
        families.setdefault(name, f"tool:{name}")
    return families
