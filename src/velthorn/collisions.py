"""Chunks a catalog build would lose to key collisions.

Every file of a catalog is stored under a key made of plain names: the tool
id, the names of the enclosing properties and patterns, and the property's
own name. Combinator branches and array items leave no trace in a key, and a
name may itself contain "/", so different parts of a catalog can map to one
key; the file built later then replaces the earlier one. Stored catalogs
rely on the key grammar, so it stays as it is; this module makes the loss
visible instead:

- ``lost_chunks(tools)`` lists, for the tools (or catalog entries) that a
  catalog would be built from, every file that another one would replace;
- ``warn_lost_chunks(tools)`` issues a ``CatalogKeyCollisionWarning`` for
  each, naming the tool and the lost chunk, and returns the same list.

A build or prune path calls ``warn_lost_chunks`` with the list it hands to
``build_catalog_from_tools`` (or with the entries it hands to
``build_catalog_index``) right before that call.
"""

from __future__ import annotations

import warnings
from collections.abc import Mapping, Sequence
from typing import Any, Iterator, NamedTuple

from velthorn import _native

__all__ = ["CatalogKeyCollisionWarning", "LostChunk", "lost_chunks", "warn_lost_chunks"]

# The decomposition's limits: deeper optional properties, or ones whose
# chunk would repeat more bytes of tool id and names, stay inline in what
# encloses them and get no key of their own.
MAX_CHUNK_DEPTH = 24
MAX_CHUNK_NAME_BYTES = 1024

_FULL_PREFIX = "schemas/full/"
_FULL_METADATA = "schemas/full/metadata.json"
_DECOMPOSED_METADATA = "schemas/decomposed/metadata.json"
_COMBINATORS = ("allOf", "anyOf", "oneOf")
_CONDITIONALS = ("if", "then", "else", "not")
_OBJECT_ONLY = ("contains", "propertyNames", "additionalProperties")


class CatalogKeyCollisionWarning(UserWarning):
    """A catalog file that another file with the same key replaces."""


class LostChunk(NamedTuple):
    tool: str           # id of the tool whose file is lost
    chunk: str          # where it comes from: a schema location, or the kind of file
    key: str            # the catalog key both files share
    replaced_by: str    # the file that takes the key: "tool 'x': location", or the kind of file

    def describe(self) -> str:
        return (f"tool {self.tool!r} loses its chunk {self.chunk} to a key collision: "
                f"{self.key!r} is also the key of {self.replaced_by}")


def lost_chunks(tools: Any) -> list[LostChunk]:
    """Every file that a catalog built from `tools` would lose because a
    later file has the same key, in build order."""
    if isinstance(tools, (str, bytes)) or not isinstance(tools, Sequence):
        return []
    entries = [e for e in (_as_entry(t) for t in tools) if e is not None]
    prefix = _native.path_decomposed_prefix()
    json_ext = _native.path_json_ext()

    # (key, tool id or None for files of the catalog itself, what it holds),
    # in the order the build inserts them: a later one replaces an earlier.
    files: list[tuple[str, str | None, str]] = []
    for tool_id, _ in entries:
        files.append((_FULL_PREFIX + tool_id + json_ext, tool_id, "full schema"))
    for tool_id, schema in entries:
        files.append((prefix + tool_id + json_ext, tool_id, "root chunk"))
        for path in _chunk_paths(tool_id, schema):
            files.append((_chunk_key(prefix, json_ext, tool_id, path), tool_id, _location(path)))
    files.append(("tools.json", None, "the tool list"))
    if entries:
        files.append((_FULL_METADATA, None, "the full-schema metadata"))
        files.append((_DECOMPOSED_METADATA, None, "the decomposed metadata"))

    last: dict[str, int] = {}
    for i, (key, _, _) in enumerate(files):
        last[key] = i
    lost = []
    for i, (key, tool_id, what) in enumerate(files):
        if tool_id is None or last[key] == i:
            continue
        _, winner_tool, winner_what = files[last[key]]
        winner = winner_what if winner_tool is None else f"tool {winner_tool!r}: {winner_what}"
        lost.append(LostChunk(tool_id, what, key, winner))
    return lost


def warn_lost_chunks(tools: Any, stacklevel: int = 2) -> list[LostChunk]:
    """Warns (``CatalogKeyCollisionWarning``) about each file that a catalog
    built from `tools` would lose, naming the tool and the chunk; returns
    them."""
    lost = lost_chunks(tools)
    for chunk in lost:
        warnings.warn(chunk.describe(), CatalogKeyCollisionWarning, stacklevel=stacklevel)
    return lost


def _as_entry(item: Any) -> tuple[str, Any] | None:
    """(tool id, input schema) of a catalog entry or an Anthropic-format
    tool, as the build reads them; None for an item the build skips."""
    if not isinstance(item, Mapping):
        return None
    full = item.get("full_schema")
    if isinstance(item.get("id"), str) and item["id"] and isinstance(full, Mapping):
        return item["id"], full.get("inputSchema")
    name = item.get("name")
    if not isinstance(name, str) or not name:
        return None
    for key in ("input_schema", "inputSchema", "parameters"):
        if key in item:
            return name, item[key]
    return name, None


def _named_bytes(tool_id: str, path: list[tuple]) -> int:
    return len(tool_id.encode("utf-8")) + sum(len(step[1].encode("utf-8")) for step in path
                                               if isinstance(step[1], str))


def _chunk_paths(tool_id: str, node: Any, path: list[tuple] | None = None) -> Iterator[list[tuple]]:
    """The paths of the optional properties that get chunks of their own,
    in the order the decomposition appends them. A step is (keyword, name,
    pattern or index)."""
    path = path or []
    if not isinstance(node, Mapping):
        return
    if len(path) >= MAX_CHUNK_DEPTH or _named_bytes(tool_id, path) > MAX_CHUNK_NAME_BYTES:
        return
    for keyword in _COMBINATORS:
        branches = node.get(keyword)
        if _is_list(branches):
            for i, branch in enumerate(branches):
                yield from _chunk_paths(tool_id, branch, path + [(keyword, i)])
    for keyword in _CONDITIONALS:
        if keyword in node:
            yield from _chunk_paths(tool_id, node[keyword], path + [(keyword, None)])
    items = node.get("items")
    if _is_list(items):
        for i, item in enumerate(items):
            yield from _chunk_paths(tool_id, item, path + [("items", i)])
    elif isinstance(items, Mapping):
        yield from _chunk_paths(tool_id, items, path + [("items", None)])
    for keyword in _OBJECT_ONLY:
        if isinstance(node.get(keyword), Mapping):
            yield from _chunk_paths(tool_id, node[keyword], path + [(keyword, None)])
    patterns = node.get("patternProperties")
    if isinstance(patterns, Mapping):
        for pattern in sorted(patterns):
            yield from _chunk_paths(tool_id, patterns[pattern], path + [("patternProperties", pattern)])
    properties = node.get("properties")
    if isinstance(properties, Mapping):
        required = node.get("required")
        required = {r for r in required if isinstance(r, str)} if _is_list(required) else set()
        for name in sorted(properties):
            below = path + [("properties", name)]
            yield from _chunk_paths(tool_id, properties[name], below)
            if name not in required and len(below) <= MAX_CHUNK_DEPTH \
                    and _named_bytes(tool_id, below) <= MAX_CHUNK_NAME_BYTES:
                yield below


def _is_list(value: Any) -> bool:
    return isinstance(value, Sequence) and not isinstance(value, (str, bytes, bytearray))


def _chunk_key(prefix: str, json_ext: str, tool_id: str, path: list[tuple]) -> str:
    parts = [prefix.rstrip("/"), tool_id]
    parts += [step[1] for step in path[:-1] if step[0] in ("properties", "patternProperties")]
    parts.append(path[-1][1] + json_ext)
    return "/".join(parts)


def _location(path: list[tuple]) -> str:
    """The schema location of a chunk, as JSON-pointer-like steps:
    "properties/a/anyOf/1/properties/b"."""
    steps = []
    for keyword, detail in path:
        steps.append(keyword)
        if detail is not None:
            steps.append(str(detail))
    return "/".join(steps)
