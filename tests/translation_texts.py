"""Real text in many languages: the translated messages of an installed
package's gettext catalogs (Django ships about a hundred languages), joined
into one text per language. Read at run time from the installed package,
so nothing of it lives in this repository.
"""

from __future__ import annotations

import ast
import functools
import importlib.util
import unicodedata
from pathlib import Path


def _catalog_roots() -> list[Path]:
    found = importlib.util.find_spec("django")
    if found is None or not found.submodule_search_locations:
        return []
    return [Path(p) for p in found.submodule_search_locations]


def _messages(po: Path, keyword: str = "msgstr") -> list[str]:
    """The translated strings of one .po file (the header entry left out),
    or with keyword "msgid" the English originals."""
    out: list[str] = []
    current: list[str] | None = None
    for line in po.read_text(encoding="utf-8", errors="replace").splitlines():
        line = line.strip()
        if line.startswith(keyword + " ") or line.startswith(keyword + "["):
            if current:
                out.append("".join(current))
            current = [ast.literal_eval(line.split(" ", 1)[1])]
        elif line.startswith('"') and current is not None:
            current.append(ast.literal_eval(line))
        else:
            if current:
                out.append("".join(current))
            current = None
    if current:
        out.append("".join(current))
    return [m for m in out if m and not m.startswith("Project-Id-Version:")]


@functools.lru_cache(maxsize=None)
def translations() -> dict[str, str]:
    """Language code -> all its translated messages, one per line; empty
    when the package is not installed."""
    by_language: dict[str, list[str]] = {}
    for root in _catalog_roots():
        for po in sorted(root.glob("**/locale/*/LC_MESSAGES/*.po")):
            language = po.parent.parent.name
            by_language.setdefault(language, []).extend(_messages(po))
    return {lang: "\n".join(msgs) for lang, msgs in sorted(by_language.items()) if len("\n".join(msgs)) > 2000}


@functools.lru_cache(maxsize=None)
def english() -> str:
    """The English originals of every message, each once: real English
    prose of short sentences and phrases."""
    seen: dict[str, None] = {}
    for root in _catalog_roots():
        for po in sorted(root.glob("**/locale/*/LC_MESSAGES/*.po")):
            for message in _messages(po, "msgid"):
                seen.setdefault(message)
    return "\n".join(seen)


def is_latin_script(text: str) -> bool:
    """Whether most letters of the text are Latin letters."""
    latin = other = 0
    for ch in text:
        if ch.isalpha():
            if ord(ch) < 0x250 or unicodedata.name(ch, "").startswith("LATIN"):
                latin += 1
            else:
                other += 1
    return latin >= other
