"""Progress on standard error for the command's long steps, shown only on
a terminal: a bar for steps that go over items one by one, and a line that
says what runs and for how long for steps done in one call."""

from __future__ import annotations

import sys
import threading
import time

__all__ = ["Bar", "Elapsed"]


class Bar:
    """A one-line progress bar, shown when `shown` and on a terminal."""

    def __init__(self, label: str, total: int, shown: bool = True):
        self.label, self.total = label, total
        self.shown = shown and total > 0 and sys.stderr.isatty()

    def update(self, done: int) -> None:
        if self.shown and (done == self.total or done % 25 == 0):
            filled = 30 * done // self.total
            sys.stderr.write(f"\r{self.label} [{'#' * filled}{'.' * (30 - filled)}] {done}/{self.total}")
            sys.stderr.flush()

    def close(self) -> None:
        if self.shown:
            sys.stderr.write("\n")


class Elapsed:
    """A context manager for a step done in one call: from its first second
    on (at once with `announce`), a line names the step and counts the
    seconds, and ends with the time it took. The count goes on while the
    call lets other threads run; a call that keeps the interpreter lock
    holds it still until it returns."""

    def __init__(self, label: str, shown: bool = True, announce: bool = False):
        self.label = label
        self.shown = shown and sys.stderr.isatty()
        self.announce = announce
        self._stop = threading.Event()
        self._written = False
        self._lock = threading.Lock()

    def _write(self, seconds: float | None, end: str = "") -> None:
        with self._lock:
            text = f"{self.label} ..." if seconds is None else f"{self.label} ... {seconds:.0f} s"
            sys.stderr.write(f"\r{text}".ljust(len(self.label) + 16) + end)
            sys.stderr.flush()
            self._written = True

    def _tick(self) -> None:
        while not self._stop.wait(0.5):
            elapsed = time.monotonic() - self._start
            if elapsed >= 1.0:
                self._write(elapsed)

    def __enter__(self) -> Elapsed:
        self._start = time.monotonic()
        if self.shown:
            if self.announce:
                self._write(None)
            self._thread = threading.Thread(target=self._tick, name="velthorn-progress", daemon=True)
            self._thread.start()
        return self

    def __exit__(self, *exc: object) -> None:
        if not self.shown:
            return
        self._stop.set()
        self._thread.join()
        if self._written:
            self._write(time.monotonic() - self._start, "\n")
