"""The token encoding a pipeline counts with, as a value.

A pipeline given an encoding counts in it through the engine's own counter
for that encoding; the process-wide tokenizer setting (what
``velthorn._native.configure_tokenizer_defaults`` sets and plain
``count_tokens`` calls use) is never switched. A pipeline without one counts
in the process setting as it stands when its call starts. Either way the
setting a call counts in is a ``TokenSetting``, which also keys what the
call builds and caches.
"""

from __future__ import annotations

from typing import NamedTuple

from velthorn.engine import engine
from velthorn.models import ENCODINGS, resolve_encoding

__all__ = ["ENCODINGS", "TokenSetting", "check_encoding", "token_setting"]


class TokenSetting(NamedTuple):
    """What a token count depends on: the encoding's canonical name
    ("gpt2" is "r50k_base") and whether special-token texts count as
    ordinary text."""

    encoding: str
    ordinary: bool


def check_encoding(encoding: str | None) -> str | None:
    """`encoding` if it is None or a supported encoding name, the encoding
    of a model's name (``velthorn.models``); else raises ValueError
    (TypeError for a non-str)."""
    if encoding is not None:
        if not isinstance(encoding, str):
            raise TypeError(f"encoding must be a str or None, not {type(encoding).__name__}")
        return resolve_encoding(encoding)
    return encoding


def token_setting(encoding: str | None) -> TokenSetting:
    """The setting a call counts in: `encoding` (None: the process's) with
    the process's special-token setting, both read now."""
    process = TokenSetting(*engine.process_token_setting())
    if encoding is None:
        return process
    return TokenSetting("r50k_base" if encoding == "gpt2" else encoding, process.ordinary)
