#!/usr/bin/env python3
"""Installs the package into the virtual environment whose python runs this
script, rebuilding only what changed since the last install.

Why not a plain `pip install .`: pip builds in a fresh temporary environment
every time, and the build backend clears its CMake tree whenever that
environment's path changes, so every install recompiled the whole module.
Here the build requirements are installed into the environment itself and
pip builds without isolation, so the tree under build/ stays valid and
Ninja recompiles only the sources that changed. When no build input changed
since the last successful install (a fingerprint of their contents, kept in
the environment), pip is not run at all.

pip's own output goes to build/install.log; the terminal shows the compile
steps, and on failure the reason, last.

Usage: .venv/bin/python tools/install.py [EXTRA ...]   (extras such as "test")
"""

from __future__ import annotations

import fcntl
import hashlib
import re
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
LOG = REPO / "build" / "install.log"
STAMP = Path(sys.prefix) / "velthorn-install.stamp"
TOOLS_STAMP = Path(sys.prefix) / "velthorn-build-tools.stamp"
# Everything the wheel is made from.
INPUT_DIRS = ("native", "src", "cmake")
INPUT_FILES = ("pyproject.toml", "CMakeLists.txt", "README.md",
               "tools/embed_encodings.py", "tools/gen_unicode_tables.py")
# Ninja's progress lines, as pip relays them.
PROGRESS = re.compile(r"^\s*(\[\d+/\d+\].*)$")
# pip's lines that say what it fetches and installs, so that the minutes
# before and after the compile steps show what is going on.
PIP_STEPS = re.compile(r"^(Collecting \S+|Installing collected packages: .*)$")
# The first line of the token-table generator's message (tools/embed_encodings.py).
ENCODINGS_ERROR = "error: cannot build the token tables"


def fingerprint() -> str:
    """Digest of the build inputs' contents and of what else decides the
    build: the interpreter. Where the rank files come from does not count:
    their contents are fixed by their checksums."""
    digest = hashlib.sha256()
    for part in (sys.version, sys.executable):
        digest.update(part.encode() + b"\0")
    paths = [REPO / name for name in INPUT_FILES]
    for top in INPUT_DIRS:
        paths += (p for p in (REPO / top).rglob("*") if p.is_file() and "__pycache__" not in p.parts)
    for path in sorted(paths):
        digest.update(path.relative_to(REPO).as_posix().encode() + b"\0")
        digest.update(hashlib.sha256(path.read_bytes()).digest() if path.is_file() else b"-")
    return digest.hexdigest()


def installed() -> bool:
    """Whether the package is still importable from this environment (it may
    have been uninstalled since the stamp was written)."""
    import importlib.util

    found = importlib.util.find_spec("velthorn")
    return bool(found and found.origin and Path(found.origin).is_relative_to(sys.prefix)
                and any(Path(found.origin).parent.glob("_native*")))


def pip_step(line: str) -> str | None:
    """A short line for a step of pip's, or None."""
    match = PIP_STEPS.match(line.strip())
    if not match:
        return None
    text = match.group(1)
    return f"  {text[:100] + '...' if len(text) > 100 else text}"


def run_logged(args: list[str], log, show=None) -> int:
    """Runs a command with its output appended to the log; lines for which
    `show` returns text are also printed."""
    log.write(f"$ {' '.join(args)}\n")
    log.flush()
    with subprocess.Popen(args, cwd=REPO, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          stdin=subprocess.DEVNULL, text=True, errors="replace") as proc:
        for line in proc.stdout:
            log.write(line)
            text = show(line) if show else None
            if text:
                print(text, flush=True)
    log.flush()
    return proc.returncode


def pip(*args: str) -> list[str]:
    return [sys.executable, "-m", "pip", "--disable-pip-version-check", "--no-input", *args]


def install_build_tools(log) -> bool:
    """Installs the build backend's requirements into the environment (once
    per change of the list), then what the backend asks for on this machine:
    a CMake or Ninja when no suitable one is installed."""
    import tomllib

    requires = tomllib.loads((REPO / "pyproject.toml").read_text())["build-system"]["requires"]
    listed = "\n".join(requires)
    if not (TOOLS_STAMP.is_file() and TOOLS_STAMP.read_text() == listed):
        print("installing the build tools into .venv", flush=True)
        if run_logged(pip("install", *requires), log, pip_step) != 0:
            return False
        TOOLS_STAMP.write_text(listed)
    code = "import scikit_build_core.build as b; print('\\n'.join(b.get_requires_for_build_wheel()))"
    asked = subprocess.run([sys.executable, "-c", code], cwd=REPO, capture_output=True, text=True)
    log.write(asked.stderr)
    if asked.returncode != 0:
        return False
    return not asked.stdout.split() or run_logged(pip("install", *asked.stdout.split()), log) == 0


def shown(path: Path) -> Path:
    """The path as the user would type it from the current directory."""
    return path.relative_to(Path.cwd()) if path.is_relative_to(Path.cwd()) else path


def failure_report(log_text: str) -> str:
    """What to show when the install failed: the rank-file message when that
    is the cause, else the failing compile step, else the log's end."""
    lines = [line[2:] if line.startswith("  ") else line for line in log_text.splitlines()]
    for i, line in enumerate(lines):
        if line.startswith(ENCODINGS_ERROR):
            end = next((j for j in range(i + 1, len(lines)) if lines[j].startswith("CMake Error")), len(lines))
            return "\n".join(lines[i:end]).rstrip()
    for i, line in enumerate(lines):
        if line.startswith("FAILED:"):
            return "\n".join(lines[i:i + 60])
    return "\n".join(lines[-40:])


def build_and_install(extras: list[str], log) -> bool:
    if not install_build_tools(log):
        return False
    if any(REPO.glob("build/*/CMakeCache.txt")):
        print("rebuilding the native module (only what changed)", flush=True)
    else:
        print("building the native module: a minute or two the first time, later only what changed",
              flush=True)

    def progress(line: str) -> str | None:
        match = PROGRESS.match(line)
        return f"  {match.group(1)}" if match else pip_step(line)

    target = f".[{','.join(extras)}]" if extras else "."
    return run_logged(pip("install", "-v", "--no-build-isolation", target), log, progress) == 0


def install(extras: list[str]) -> int:
    started = time.monotonic()
    with LOG.open("w") as log:
        ok = build_and_install(extras, log)
    if not ok:
        return fail()
    print(f"velthorn installed in .venv ({time.monotonic() - started:.0f} s)", flush=True)
    return 0


def fail() -> int:
    print(file=sys.stderr)
    print(failure_report(LOG.read_text(errors="replace")), file=sys.stderr)
    print(f"\nthe install failed; the whole output is in {shown(LOG)}", file=sys.stderr)
    return 1


def stamp(wanted: str, extras: list[str]) -> str:
    """The stamp of an install: the fingerprint of its build inputs, then
    the extras it installed."""
    return wanted + "\n" + ",".join(extras)


def extras_to_install(recorded: str, wanted: str, extras: list[str]) -> list[str] | None:
    """None when the install the stamp `recorded` describes serves a command
    that wants `extras` with build inputs of fingerprint `wanted`; else the
    extras to install. Extras stay installed once they are (pip removes
    none), so a command that needs fewer than the last install finds it
    done, and a new install keeps those installed before."""
    built, _, had = recorded.partition("\n")
    installed_extras = set(filter(None, had.split(",")))
    if built == wanted and set(extras) <= installed_extras:
        return None
    return sorted(installed_extras | set(extras)) if built else sorted(set(extras))


def main(extras: list[str]) -> int:
    if sys.version_info < (3, 11):
        print(f"error: velthorn needs Python 3.11 or later, {sys.executable} is {sys.version.split()[0]}",
              file=sys.stderr)
        return 1
    if sys.prefix == sys.base_prefix:
        print("error: run this with the python of a virtual environment (tools/env.sh does)", file=sys.stderr)
        return 1
    LOG.parent.mkdir(exist_ok=True)
    # Two commands started together must not build into the same tree at once.
    with (LOG.parent / ".install.lock").open("w") as lock:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            print("waiting for another install of velthorn to finish", flush=True)
            fcntl.flock(lock, fcntl.LOCK_EX)
        wanted = fingerprint()
        todo = extras_to_install(STAMP.read_text() if STAMP.is_file() else "", wanted, extras)
        if todo is None and installed():
            return 0
        STAMP.unlink(missing_ok=True)
        todo = extras_to_install("", wanted, extras) if todo is None else todo
        rc = install(todo)
        if rc == 0:
            STAMP.write_text(stamp(wanted, todo))
        return rc


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
