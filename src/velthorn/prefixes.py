"""What was read of a conversation, kept for the requests that send it
again.

An agent sends its whole conversation with every request, a few messages
longer each time, and usually the very same message objects. What is read
from the messages is kept by their ids (the messages are held while kept,
so their ids name them), and a conversation that comes again with a few
messages more is read only for those. A message changed in place after it
was read is not read again while its conversation is kept: what is kept
(which API form the messages are in, the texts and the tools called) only
steers how the tools are pruned; every other member of the request is sent
as given.
"""

from __future__ import annotations

from collections.abc import Callable, Sequence
from typing import Any, Generic, TypeVar

__all__ = ["PrefixMemo"]

State = TypeVar("State")


class PrefixMemo(Generic[State]):
    """`read(messages, start, before)` reads `messages`, which come at
    `start` after those `before` (a state it returned, or None at the
    start), into a new state, leaving `before` as it is. Thread-safe:
    threads may read the same messages twice, never a state half made."""

    def __init__(self, read: Callable[[Sequence[Any], int, State | None], State], kept: int = 64, more: int = 4):
        self._read = read
        self._kept = kept  # the most states kept
        self._more = more  # how many messages more than a kept conversation are looked for
        self._states: dict[tuple[int, ...], tuple[tuple[Any, ...], State]] = {}

    def get(self, messages: Sequence[Any]) -> State:
        """The state of `messages` (a list or tuple)."""
        ids = tuple(map(id, messages))
        states = self._states
        for count in range(len(ids), max(len(ids) - self._more, 0) - 1, -1):
            found = states.get(ids[:count])
            if found is not None:
                if count == len(ids):
                    return found[1]
                break
        else:
            found, count = None, 0
        held = tuple(messages)
        state = self._read(held[count:], count, found[1] if found is not None else None)
        if len(states) >= self._kept:
            states.clear()
        states[ids] = (held, state)
        return state
