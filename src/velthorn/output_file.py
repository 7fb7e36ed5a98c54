"""Writing a command's output file: whole or not at all, never over the
command's own input."""

from __future__ import annotations

import contextlib
import os
import stat
import tempfile

__all__ = ["replace_file", "same_file"]


def same_file(a: str, b: str) -> bool:
    """Whether the two paths name one file (False when either is missing)."""
    try:
        return os.path.samefile(a, b)
    except (OSError, ValueError):
        return False


def replace_file(path: str, data: bytes) -> None:
    """Writes `data` to a temporary file beside `path` and renames it over
    `path`: a failure (a full disk) leaves the earlier file whole, never
    half a file. A link at `path` is written through, as a plain write
    would; the file keeps its permissions, a new one gets the umask's."""
    target = os.path.realpath(path)
    try:
        mode = stat.S_IMODE(os.stat(target).st_mode)
    except FileNotFoundError:
        mask = os.umask(0)
        os.umask(mask)
        mode = 0o666 & ~mask
    fd, temp = tempfile.mkstemp(dir=os.path.dirname(target), prefix=".velthorn-", suffix=".tmp")
    try:
        with os.fdopen(fd, "wb") as stream:
            stream.write(data)
            stream.flush()
            os.fsync(stream.fileno())
        os.chmod(temp, mode)
        os.replace(temp, target)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temp)
        raise
