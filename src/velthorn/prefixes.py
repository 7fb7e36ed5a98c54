"""What was read of a conversation, kept for the requests that send it
again.

An agent sends its whole conversation with every request, a few messages
longer each time, and usually the very same message objects. What is read
from the messages is kept by their number and the ids of the first and the
last (the messages are held while kept, so their ids name them) with a
snapshot of their content, and a
conversation that comes again with a few messages more is read only for
those. A kept reading is used only while its messages still match their
snapshot (a walk that compares leaves by identity first, a small part of
the cost of reading them): a message changed in place is read again.
Messages holding values other than plain JSON-like ones get no snapshot
and are read afresh every time.
"""

from __future__ import annotations

from collections.abc import Callable, Sequence
from operator import is_
from typing import Any, Generic, TypeVar

from velthorn.engine import engine

__all__ = ["PrefixMemo"]

State = TypeVar("State")


class PrefixMemo(Generic[State]):
    """`read(messages, start, before)` reads the messages from `start` on
    (those before are `before`, a state it returned, or None when `start`
    is 0) into a new state, leaving `before` as it is; `messages` is a
    tuple of them all, held by the memo while it keeps the state.
    Thread-safe: threads may read the same messages twice, never a state
    half made."""

    def __init__(self, read: Callable[[tuple[Any, ...], int, State | None], State], kept: int = 64, more: int = 4):
        self._read = read
        self._kept = kept  # the most states kept
        self._more = more  # how many messages more than a kept conversation are looked for
        # ``_looks`` of the messages -> (the messages, a snapshot of them, the state)
        self._states: dict[tuple[int, int, int], tuple[tuple[Any, ...], Any, State]] = {}

    def get(self, messages: Sequence[Any]) -> State:
        """The state of `messages` (a list or tuple)."""
        held = tuple(messages)
        states = self._states
        # Most often the very messages come again (an agent's request sent
        # once per tool result of a turn): looked for first, in one step.
        found = states.get(_looks(held, len(held)))
        if found is not None and all(map(is_, found[0], held)) and engine.same_content(held, found[1]):
            return found[2]
        # Else those of a request before, and the messages added since.
        for count in range(len(held) - 1, max(len(held) - self._more, 0) - 1, -1):
            found = states.get(_looks(held, count))
            # The very messages kept (what was read of them goes on being
            # read from them), their content unchanged.
            if found is not None and all(map(is_, found[0], held)) \
                    and engine.same_content(held[:count], found[1]):
                break
        else:
            found, count = None, 0
        state = self._read(held, count, found[2] if found is not None else None)
        snapshot = engine.content_snapshot(held)
        if snapshot is not None:
            if len(states) >= self._kept:
                states.clear()
            states[_looks(held, len(held))] = (held, snapshot, state)
        return state


def _looks(messages: tuple[Any, ...], count: int) -> tuple[int, int, int]:
    """How the first `count` messages look: their number and the ids of
    the first and the last."""
    return (count, id(messages[0]), id(messages[count - 1])) if count else (0, 0, 0)
