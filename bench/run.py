"""Runs every benchmark module of this folder and prints one table.

Each module bench/<name>.py offers rows(ctx) -> list of dicts, either timed
against a peer measured in the same run:
    {"label", "ours_s", "peer_s", "peer", "goal"}
or a plain figure:
    {"label", "value", "goal"}
The "time ratio" column is ours / peer (below 1 means faster than the peer),
the "speed-up" column its inverse.

Usage: python bench/run.py [module ...]   (default: all modules)
"""

import importlib
import os
import pathlib
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parent


def shared_dir(name):
    """A folder of the shared data beside the repository, if present."""
    path = REPO.parent / "shared" / name
    return path if path.is_dir() else None


def best_time(fn, repeat=5, min_seconds=0.2):
    """Best per-call time over `repeat` rounds of enough calls to last
    about min_seconds each."""
    fn()  # warm up
    calls = 1
    while True:
        start = time.perf_counter()
        for _ in range(calls):
            fn()
        elapsed = time.perf_counter() - start
        if elapsed >= min_seconds / 4 or calls >= 1 << 20:
            break
        calls *= 2
    best = elapsed / calls
    for _ in range(repeat - 1):
        start = time.perf_counter()
        for _ in range(calls):
            fn()
        best = min(best, (time.perf_counter() - start) / calls)
    return best


class Context:
    corpus = shared_dir("corpus")
    encodings = pathlib.Path(os.environ["VELTHORN_ENCODINGS_DIR"]) if os.environ.get(
        "VELTHORN_ENCODINGS_DIR") else shared_dir("encodings")
    best_time = staticmethod(best_time)


def format_seconds(s):
    if s >= 1:
        return f"{s:.2f} s"
    if s >= 1e-3:
        return f"{s * 1e3:.2f} ms"
    return f"{s * 1e6:.1f} us"


def main(argv):
    names = argv or sorted(p.stem for p in HERE.glob("*.py") if p.stem not in ("run",) and not p.stem.startswith("_"))
    sys.path.insert(0, str(HERE))
    header = ("benchmark", "ours", "peer", "peer time", "time ratio", "speed-up", "goal")
    lines = []
    for name in names:
        module = importlib.import_module(name)
        for row in module.rows(Context):
            if "value" in row:
                lines.append((row["label"], str(row["value"]), "", "", "", "", row.get("goal", "")))
                continue
            ratio = row["ours_s"] / row["peer_s"]
            lines.append((row["label"], format_seconds(row["ours_s"]), row["peer"], format_seconds(row["peer_s"]),
                          f"{ratio:.2f}x", f"{1 / ratio:.2f}x", row.get("goal", "")))
    widths = [max(len(str(r[i])) for r in [header, *lines]) for i in range(len(header))]
    for r in [header, tuple("-" * w for w in widths), *lines]:
        print(" | ".join(str(c).ljust(w) for c, w in zip(r, widths)))


if __name__ == "__main__":
    main(sys.argv[1:])
