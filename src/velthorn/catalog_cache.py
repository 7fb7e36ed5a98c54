"""Built catalogs, kept between requests.

A request's catalog depends on its tools (those that do not pass through)
and on the settings the build reads: the path settings and the token
setting the build counted in.
``CatalogCache`` keeps the most recently used catalogs under a key made of
all three, so that a request with the same tools reuses its catalog, its
export and the selector's index over it. Everything kept is read-only once
built, so threads share it freely.
"""

from __future__ import annotations

import marshal
import threading
import weakref
from collections import OrderedDict
from collections.abc import Callable, Hashable, Mapping, Sequence
from functools import cached_property
from typing import Any

from velthorn import _native, tool_facts
from velthorn.collisions import warn_about
from velthorn.encoding import TokenSetting
from velthorn.engine import engine
from velthorn.formats import tool_name

__all__ = ["BuiltCatalog", "CatalogCache", "ContentKeys", "DEFAULT_CACHE_BYTES", "content_key", "count_tools", "path_settings"]

# The most memory a catalog cache holds by default, as estimated by
# `BuiltCatalog.nbytes` (about 18 catalogs of 500 GitHub tools, 50 of 500 small
# functions).
DEFAULT_CACHE_BYTES = 256 * 1024 * 1024

# Memory a built catalog holds per token of its tools as given, once a
# prune under the default selector has used it: the native index (its
# tools' parts, which every catalog of the same tools shares, not counted),
# its chunks read back as values, its prepared form, the BM25 index and the
# tools' sent forms. Measured: about 100 bytes for the pool of small
# functions (1,772 of them, and 20,000), 70 for the GitHub tools and 160 for
# small random schemas.
_BYTES_PER_TOKEN = 100


def content_key(tool: Any) -> bytes | None:
    """A byte string that only equal tool definitions share, or None when
    the definition holds values other than the plain JSON-like types (it is
    then never cached). Dicts with the same items in another order give
    another key, which only costs a rebuild."""
    try:
        # Format 2 has no back-references, whose use depends on reference
        # counts: the same value always gives the same bytes.
        return marshal.dumps(tool, 2)
    except ValueError:
        return None


def joined_content_key(tools: list[Any], facts: Sequence[Any]) -> bytes | None:
    """``content_key(tools)`` joined from the content key of each tool,
    kept with its facts: the key of a list is a list header followed by the
    keys of its items, one after the other."""
    keys = tool_facts.content_keys(tools, facts, content_key)
    if any(key is None for key in keys):
        return None
    return b"[" + len(tools).to_bytes(4, "little") + b"".join(keys)


class ContentKeys:
    """``content_key`` of requests' tool lists, remembered for lists that
    come again. Most callers send the same tool objects request after
    request: a list that looks like a remembered one (as long, with the
    same first and last tool objects) and whose content still matches the
    snapshot kept of it gets the remembered key. The snapshot holds the
    list's leaves (strings, numbers) and the kinds, sizes and key orders of
    its containers; matching it is a walk that compares leaves by identity
    first and exactly by type and value otherwise, so it costs a small part
    of making the key. A tool changed in place or replaced (a value, a
    number's type or sign, a member added, removed or moved) no longer
    matches, and its key is made anew. The snapshot is made the second time
    a list is seen; the tools of the last `maxsize` lists seen are held, so
    the ids that find them name them. Thread-safe."""

    def __init__(self, maxsize: int = 8):
        self._maxsize = maxsize
        self._seen: dict[tuple[int, int, int], tuple[list[Any], Any, bytes]] = {}
        self._lock = threading.Lock()

    def key(self, tools: list[Any], facts: Callable[[], Sequence[Any]] | None = None) -> bytes | None:
        """The content key of `tools`. `facts()`, when given, is what
        ``tool_facts`` knows of each tool (the caller's, worked out once): a
        list that replaces a few tool objects of a remembered one then has
        its key joined from its tools' keys, each made once per tool, instead
        of made from the whole list again."""
        looks = (len(tools), id(tools[0]), id(tools[-1])) if tools else (0, 0, 0)
        found = self._seen.get(looks)
        if found is not None and found[1] is not None and engine.same_content(tools, found[1]):
            return found[2]
        key = None
        if facts is not None and found is not None and any(a is not b for a, b in zip(tools, found[0])):
            key = joined_content_key(tools, facts())
        if key is None:
            key = content_key(tools)
        if key is not None:
            snapshot = None
            if found is not None and found[2] == key:
                # The very key object given before: the maps keyed by it
                # then match it by identity, not by comparing its bytes.
                key = found[2]
                snapshot = engine.content_snapshot(tools)
            with self._lock:
                if len(self._seen) >= self._maxsize and looks not in self._seen:
                    self._seen.clear()
                self._seen[looks] = (list(tools), snapshot, key)
        return key


def path_settings() -> tuple[Any, ...]:
    return (_native.path_md_ext(), _native.path_json_ext(), _native.path_decomposed_prefix(),
            _native.path_decomposed_root(), _native.path_catalog_prefix())


def _naming_the_tool(tools: Sequence[Mapping[str, Any]], exc: Exception) -> Exception:
    """The module's failure on a list of tools, naming the first tool that
    fails alone: a TypeError stays one, anything else (a number too large
    for JSON, a name that is not valid text) becomes a ValueError."""
    for tool in tools:
        key = _key_not_text(tool)
        if key is not None:
            return TypeError(f"tool {tool.get('name')!r}: a key is not a string: {key!r}")
        try:
            _native.anthropic_tools_to_catalog_entries([tool])
        except Exception as alone:
            kind = TypeError if isinstance(alone, TypeError) else ValueError
            return kind(f"tool {tool.get('name')!r}: {alone}")
    return exc


def _key_not_text(value: Any) -> Any:
    """The first mapping key below `value` that is not a str, or None.
    Walks without recursion: a value deep enough to matter has been refused
    for its depth before."""
    pending = [value]
    while pending:
        item = pending.pop()
        if isinstance(item, Mapping):
            for key, inner in item.items():
                if not isinstance(key, str):
                    return key
                pending.append(inner)
        elif isinstance(item, (list, tuple)):
            pending.extend(item)
    return None


def count_tools(tools: Sequence[Any], setting: TokenSetting) -> list[int]:
    """The tokens of each tool as given, counted in `setting`. A value the
    counter cannot take (a number of 2**64 or more, a lone surrogate, a key
    that is not a str), wherever it sits in a tool, raises TypeError or
    ValueError naming the first tool that fails alone."""
    try:
        return engine.count_json_tokens(tools, setting)
    except RecursionError:
        raise
    except Exception as exc:
        for position, tool in enumerate(tools, 1):
            try:
                engine.count_json_tokens([tool], setting)
            except Exception as alone:
                name = tool_name(tool)
                kind = TypeError if isinstance(alone, TypeError) else ValueError
                raise kind(f"tool {position if name is None else repr(name)}: {alone}") from None
        raise exc


class BuiltCatalog:
    """One request's catalog, built from tools in the catalog's form, every
count in `setting`.

    - `index`: the ``NativeCatalogIndex``;
    - `tool_ids`: the tools, in request order, with their tokens as given
      (`tokens_before`, by `count`, which counts as ``count_tools`` does).

    The rest is exported from the index on first use, so that a request
    served by the engine and the default selector never converts the
    catalog to Python objects:

    - `catalog`: its catalog dictionary with "json" and "md" (the "tools"
      member left out), which the policy steps work on;
    - `entries`: the entries a selector scores: the JSON chunk entries, the
      enum value entries, then the tool entries (the catalog's "tools");
    - the position of each tool's entry (`tool_position`), and per chunk
      file path its position among the entries and its tool.
    """

    def __init__(self, originals: Sequence[Any], tools: Sequence[Mapping[str, Any]], setting: TokenSetting,
                 count: Callable[[Sequence[Any], TokenSetting], list[int]] = count_tools,
                 parts: list[Any] | None = None):
        self.tools = list(tools)
        self.setting = setting
        try:
            if parts is None:
                self.index, lost = engine.build_catalog(self.tools, setting)
            else:
                # Each tool's part kept from an earlier build, or None: a
                # tool is taken from its part. The list then holds the parts
                # of this build, for the caller to keep with the tools.
                self.index, lost, parts[:] = engine.build_catalog_parts(self.tools, setting, parts)
        except RecursionError:
            raise
        except Exception as exc:
            raise _naming_the_tool(self.tools, exc) from None
        if lost:
            # A chunk that shares its key with another is lost to the
            # catalog: say which (CatalogKeyCollisionWarning), once per build.
            warn_about(lost, stacklevel=4)
        self.tool_ids: list[str] = engine.catalog_tool_ids(self.index)
        # The tokens of each tool as the request gave it.
        self.tokens_before = dict(zip(self.tool_ids, count(list(originals), setting)))
        # An estimate of the memory the catalog holds while it is cached,
        # from the size of its tools (the files' text is not read back).
        self.nbytes = _BYTES_PER_TOKEN * sum(self.tokens_before.values())
        self._prepared: weakref.WeakKeyDictionary[Any, Any] = weakref.WeakKeyDictionary()
        self._by_context: dict[Hashable, Any] = {}
        self._lock = threading.Lock()

    @cached_property
    def _exported(self) -> dict[str, list[dict[str, Any]]]:
        return _native.catalog_index_to_catalog_dict(self.index)

    @cached_property
    def catalog(self) -> dict[str, list[dict[str, Any]]]:
        return {"json": self._exported["json"], "md": self._exported["md"]}

    @cached_property
    def entries(self) -> list[dict[str, Any]]:
        exported = self._exported
        return exported["json"] + exported["md"] + exported["tools"]

    @cached_property
    def tool_position(self) -> dict[str, int]:
        first_tool = len(self.entries) - len(self.tool_ids)
        return {tool_id: first_tool + i for i, tool_id in enumerate(self.tool_ids)}

    @cached_property
    def position_of_path(self) -> dict[str, int]:
        first_tool = len(self.entries) - len(self.tool_ids)
        return {e["file_path"]: i for i, e in enumerate(self.entries[:first_tool])}

    @cached_property
    def _chunk_layout(self) -> tuple[list[str], set[str]]:
        # The tool each chunk file belongs to, by its path, as the policy
        # steps attribute chunks; and the tools' root chunks.
        chunk_tools, chunk_roots = engine.chunk_tools(self.index)
        paths = [e["file_path"] for e in self._exported["json"]]
        return dict(zip(paths, chunk_tools)), {path for path, root in zip(paths, chunk_roots) if root}

    @property
    def tool_of_path(self) -> dict[str, str]:
        return self._chunk_layout[0]

    @property
    def root_paths(self) -> set[str]:
        return self._chunk_layout[1]

    @cached_property
    def root_stubs(self) -> dict[str, list[dict[str, str]]]:
        return {"json": [{"file_path": path} for path in self.root_paths]}

    def selector_entries(self, positions: Sequence[int] | None = None) -> list[dict[str, Any]]:
        """Copies of the entries at `positions` (all when None) for a
        selector: one that edits the entries it is given (adds a field,
        pops "content") must not change the catalog kept for later
        requests."""
        entries = self.entries if positions is None else [self.entries[p] for p in positions]
        # A marshal round trip copies plain JSON-like values several times
        # faster than copy.deepcopy.
        return marshal.loads(marshal.dumps(entries, 2))

    def prepared(self, selector: Any, prepare: Callable[[Sequence[Any]], Any]) -> Any:
        """`prepare(entries)` for `selector`, made once per selector (while
        the selector lives), on copies of the entries."""
        return self.kept_for(selector, lambda: prepare(self.selector_entries()))

    def kept_for(self, selector: Any, make: Callable[[], Any]) -> Any:
        """`make()`, made once per selector (while the selector lives)."""
        with self._lock:
            found = self._prepared.get(selector)
        if found is None:
            found = make()
            with self._lock:
                found = self._prepared.setdefault(selector, found)
        return found

    def for_context(self, key: Hashable, make: Callable[[], Any]) -> Any:
        """`make()`, made once per policy context (`key`) and kept with
        the catalog (at most a few dozen contexts)."""
        found = self._by_context.get(key)
        if found is None:
            found = make()
            with self._lock:
                if len(self._by_context) >= 32:
                    self._by_context.clear()
                found = self._by_context.setdefault(key, found)
        return found


class CatalogCache:
    """The most recently used built catalogs: at most `maxsize` of them,
    holding at most about `max_bytes` of memory together (as estimated by
    `BuiltCatalog.nbytes`; a catalog larger than that alone is not kept).
    `nbytes` is the estimate of what it holds now."""

    def __init__(self, maxsize: int = 16, max_bytes: int = DEFAULT_CACHE_BYTES):
        if not isinstance(maxsize, int) or isinstance(maxsize, bool) or maxsize < 0:
            raise ValueError(f"cache_size must be a non-negative int, not {maxsize!r}")
        if not isinstance(max_bytes, int) or isinstance(max_bytes, bool) or max_bytes < 0:
            raise ValueError(f"max_bytes must be a non-negative int, not {max_bytes!r}")
        self.maxsize = maxsize
        self.max_bytes = max_bytes
        self.nbytes = 0
        self._items: OrderedDict[Hashable, BuiltCatalog] = OrderedDict()
        self._lock = threading.Lock()

    def get(self, key: Hashable | None, build: Callable[[], BuiltCatalog]) -> BuiltCatalog:
        """The catalog under `key`, built (outside the lock) when missing.
        A key of None is never cached."""
        if key is None or not self.maxsize:
            return build()
        with self._lock:
            found = self._items.get(key)
            if found is not None:
                self._items.move_to_end(key)
                return found
        built = build()
        if built.nbytes > self.max_bytes:
            return built
        # Freeing a catalog takes milliseconds: the ones pushed out are let
        # go of after the lock is released, so that no other thread waits
        # on it meanwhile.
        evicted = []
        with self._lock:
            found = self._items.get(key)
            if found is None:
                found = self._items[key] = built
                self.nbytes += built.nbytes
            self._items.move_to_end(key)
            while len(self._items) > self.maxsize or self.nbytes > self.max_bytes:
                evicted.append(self._items.popitem(last=False)[1])
                self.nbytes -= evicted[-1].nbytes
        del evicted
        return found

    def clear(self) -> None:
        with self._lock:
            items, self._items = self._items, OrderedDict()
            self.nbytes = 0
        del items

    def __len__(self) -> int:
        return len(self._items)
