"""tiktoken as the reference tokenizer, fed the same rank files as the build.

The rank files come from $VELTHORN_ENCODINGS_DIR, else ../shared/encodings
next to the repository; they are exposed to tiktoken through a private
cache directory, named by the SHA-1 of their published address as tiktoken
expects, so tiktoken never downloads anything. Without such a folder,
tiktoken's own cache serves when it holds all four files (the build reads
the same cache).
"""

from __future__ import annotations

import atexit
import functools
import hashlib
import os
import shutil
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
ENCODINGS = ("cl100k_base", "o200k_base", "p50k_base", "r50k_base")
URL = "https://openaipublic.blob.core.windows.net/encodings/{}.tiktoken"


def encodings_dir() -> Path | None:
    configured = os.environ.get("VELTHORN_ENCODINGS_DIR")
    candidates = [Path(configured)] if configured else []
    candidates.append(REPO.parent / "shared" / "encodings")
    for path in candidates:
        if all((path / f"{name}.tiktoken").is_file() for name in ENCODINGS):
            return path
    return None


def _cache_name(name: str) -> str:
    return hashlib.sha1(URL.format(name).encode()).hexdigest()


def _tiktoken_cache() -> Path | None:
    for var in ("TIKTOKEN_CACHE_DIR", "DATA_GYM_CACHE_DIR"):
        if os.environ.get(var):
            path = Path(os.environ[var])
            break
    else:
        path = Path(tempfile.gettempdir()) / "data-gym-cache"
    if all((path / _cache_name(name)).is_file() for name in ENCODINGS):
        return path
    return None


@functools.lru_cache(maxsize=None)
def _cache_dir() -> str | None:
    source = encodings_dir()
    if source is None:
        cache = _tiktoken_cache()
        return str(cache) if cache else None
    cache = Path(tempfile.mkdtemp(prefix="velthorn-tiktoken-"))
    atexit.register(shutil.rmtree, cache, ignore_errors=True)
    for name in ENCODINGS:
        target = cache / _cache_name(name)
        try:
            target.symlink_to((source / f"{name}.tiktoken").resolve())
        except OSError:
            shutil.copyfile(source / f"{name}.tiktoken", target)
    return str(cache)


def unavailable_reason() -> str | None:
    """Why the reference cannot run here, naming where the rank files were
    looked for; None when it can."""
    try:
        import tiktoken  # noqa: F401
    except ImportError:
        return "tiktoken is not installed"
    if _cache_dir() is not None:
        return None
    configured = os.environ.get("VELTHORN_ENCODINGS_DIR")
    places = [f"$VELTHORN_ENCODINGS_DIR ({configured})" if configured else "$VELTHORN_ENCODINGS_DIR (not set)",
              f"../shared/encodings beside the repository ({REPO.parent / 'shared' / 'encodings'})",
              "tiktoken's cache"]
    return "the four rank files are in none of: " + ", ".join(places)


def available() -> bool:
    return unavailable_reason() is None


@functools.lru_cache(maxsize=None)
def get_encoding(name: str):
    """tiktoken's encoding of that name, built from the local rank files."""
    import tiktoken

    cache = _cache_dir()
    if cache is None:
        raise RuntimeError("rank files not found; set VELTHORN_ENCODINGS_DIR")
    previous = os.environ.get("TIKTOKEN_CACHE_DIR")
    os.environ["TIKTOKEN_CACHE_DIR"] = cache
    try:
        return tiktoken.get_encoding(name)
    finally:
        if previous is None:
            os.environ.pop("TIKTOKEN_CACHE_DIR", None)
        else:
            os.environ["TIKTOKEN_CACHE_DIR"] = previous
