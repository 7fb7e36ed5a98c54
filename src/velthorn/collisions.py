"""Chunks a catalog build loses to key collisions.

Every file of a catalog is stored under a key made of plain names: the tool
id, the names of the enclosing properties and patterns, and the property's
own name. Combinator branches and array items leave no trace in a key, and a
name may itself contain "/", so different parts of a catalog can map to one
key; the file built later then replaces the earlier one. Stored catalogs
rely on the key grammar, so it stays as it is; this module makes the loss
visible instead. The build itself notes every file it replaces (the
engine's catalog build returns them with the catalog); here they are put
into words:

- ``lost_chunks(tools)`` lists, for the tools (or catalog entries) that a
  catalog would be built from, every file that another one would replace;
- ``warn_lost_chunks(tools)`` issues a ``CatalogKeyCollisionWarning`` for
  each, naming the tool and the lost chunk, and returns the same list;
- ``warn_about(lost)`` does the same for what a build reported.
"""

from __future__ import annotations

import warnings
from collections.abc import Iterable, Sequence
from typing import Any, NamedTuple

from velthorn.engine import engine

__all__ = ["CatalogKeyCollisionWarning", "LostChunk", "lost_chunks", "warn_about", "warn_lost_chunks"]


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


def reported(lost: Iterable[tuple[str, str, str, str | None, str]]) -> list[LostChunk]:
    """The files a build reported lost, as (tool, chunk, key, the tool of
    the file that took the key or None for a file of the catalog itself,
    what that file holds), in words."""
    return [LostChunk(tool, chunk, key, what if winner is None else f"tool {winner!r}: {what}")
            for tool, chunk, key, winner, what in lost]


def lost_chunks(tools: Any) -> list[LostChunk]:
    """Every file that a catalog built from `tools` would lose because a
    later file has the same key, in build order."""
    if isinstance(tools, (str, bytes)) or not isinstance(tools, Sequence):
        return []
    return reported(engine.lost_chunks(list(tools)))


def warn_about(lost: Iterable[tuple[str, str, str, str | None, str]], stacklevel: int = 2) -> list[LostChunk]:
    """Warns (``CatalogKeyCollisionWarning``) about each file a build
    reported lost (see ``reported``), naming the tool and the chunk;
    returns them. `stacklevel` counts from this function, as for
    ``warnings.warn``."""
    chunks = reported(lost)
    for chunk in chunks:
        warnings.warn(chunk.describe(), CatalogKeyCollisionWarning, stacklevel=stacklevel)
    return chunks


def warn_lost_chunks(tools: Any, stacklevel: int = 2) -> list[LostChunk]:
    """Warns (``CatalogKeyCollisionWarning``) about each file that a catalog
    built from `tools` would lose, naming the tool and the chunk; returns
    them."""
    lost = lost_chunks(tools)
    for chunk in lost:
        warnings.warn(chunk.describe(), CatalogKeyCollisionWarning, stacklevel=stacklevel)
    return lost
