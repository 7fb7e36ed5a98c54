"""The token encoding a pipeline counts with.

The module's tokenizer setting is process-wide and has no getter. A pipeline
given an encoding switches the setting when it is not in force already, and
a gate keeps pipelines that want different encodings from overlapping: calls
that want the encoding in force (or any) run together, a call that wants
another one waits until they are done. Which encoding is in force is read
off the tokenizer itself: a few probe texts count differently under every
encoding and special-token setting (``tokenizer_fingerprint``), so the gate
also notices a switch made directly through the module.
"""

from __future__ import annotations

import threading
from collections.abc import Iterator
from contextlib import contextmanager

from velthorn import _native
from velthorn.models import ENCODINGS, resolve_encoding

__all__ = ["ENCODINGS", "check_encoding", "tokenizer_fingerprint", "using_encoding"]

# Special-token text, runs of spaces, digits and scripts on which the four
# encodings (each with special tokens recognised or not) all count apart.
_PROBES = ["<|endoftext|> \u00e9t\u00e9 1234567     if x:\n\t\treturn",
           "Zusammenfassung \u4f60\u597d\u4e16\u754c \u0645\u0631\u062d\u0628\u0627"]


def check_encoding(encoding: str | None) -> str | None:
    """`encoding` if it is None or a supported encoding name, the encoding
    of a model's name (``velthorn.models``); else raises ValueError
    (TypeError for a non-str)."""
    if encoding is not None:
        if not isinstance(encoding, str):
            raise TypeError(f"encoding must be a str or None, not {type(encoding).__name__}")
        return resolve_encoding(encoding)
    return encoding


def tokenizer_fingerprint() -> tuple[int, ...]:
    """Counts that tell the tokenizer setting in force apart from every
    other one."""
    return tuple(_native.count_tokens_batch(_PROBES))


class _Gate:
    def __init__(self) -> None:
        self._cond = threading.Condition()
        self._active = 0
        self._holder: str | None = None  # the encoding the active calls asked for
        self._prints: dict[str, tuple[int, ...]] = {}

    @contextmanager
    def use(self, encoding: str | None) -> Iterator[tuple[int, ...]]:
        with self._cond:
            while encoding is not None and encoding != self._holder:
                in_force = self._prints.get(encoding) == tokenizer_fingerprint()
                if not self._active:
                    if not in_force:
                        _native.configure_tokenizer_defaults(encoding=encoding)
                        self._prints[encoding] = tokenizer_fingerprint()
                    self._holder = encoding
                elif self._holder is None and in_force:
                    self._holder = encoding  # the calls running take what is in force
                else:
                    self._cond.wait()
            self._active += 1
            fingerprint = tokenizer_fingerprint()
        try:
            yield fingerprint
        finally:
            with self._cond:
                self._active -= 1
                if not self._active:
                    self._holder = None
                self._cond.notify_all()


_GATE = _Gate()


def using_encoding(encoding: str | None):
    """A context manager: within it, `encoding` (None: the one in force) is
    the tokenizer setting, and stays so while other pipelines run. Yields
    the tokenizer's fingerprint."""
    return _GATE.use(encoding)
