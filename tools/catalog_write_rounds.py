"""Catalog writes under kill -9 and with two writers at once, a few seconds
of each (run by .ci/run).

Kill round: a child rewrites a catalog between two versions and is killed
at a random moment; every file of the catalog must be whole (its text in
one of the two versions), a load must give one version, never a mixture,
and the next complete write must leave exactly its catalog, nothing the
killed ones left included. Two-writer round: two
children write different catalogs into one directory at once; each either
succeeds or is refused because the other holds the catalog, at least one
succeeds, and the directory then holds exactly one of the two catalogs.

Usage: python tools/catalog_write_rounds.py [--kills N] [--pairs N]
"""

from __future__ import annotations

import argparse
import json
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

import velthorn._native as native

WRITE = """
import json, sys
import velthorn._native as native
index = json.load(open(sys.argv[1]))
try:
    native.write_catalog_index(index, sys.argv[2])
except OSError as exc:
    if "in progress" not in str(exc):
        raise
    sys.exit(3)
"""


def catalog(version: str, count: int) -> dict:
    tools = [{"name": f"tool_{version}_{i % (count // 2)}_{i}", "description": f"tool {i} of {version}",
              "input_schema": {"type": "object", "required": ["a"],
                               "properties": {"a": {"type": "string"},
                                              "b": {"type": "string", "enum": [f"{version}{i}", "x"]},
                                              "c": {"type": "integer", "description": version * 40}}}}
             for i in range(count)]
    converted = native.anthropic_tools_to_catalog_entries(tools)
    return native.build_catalog_index(converted["entries"], converted["enums"])


def files_below(root: str) -> dict[str, bytes]:
    found = {}
    for dirpath, _, names in os.walk(root):
        for name in names:
            path = os.path.join(dirpath, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root)] = f.read()
    return found


def exactly(root: str, index: dict) -> bool:
    return files_below(root) == {k: v.encode() for k, v in index["files"].items()}


def decomposed(index: dict) -> set[str]:
    return {key for key in index["files"] if key.startswith("schemas/decomposed/")}


def child(index_path: str, out: str) -> subprocess.Popen:
    return subprocess.Popen([sys.executable, "-c", WRITE, index_path, out])


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--kills", type=int, default=8)
    parser.add_argument("--pairs", type=int, default=5)
    args = parser.parse_args()
    rng = random.Random(23)
    faults = []
    with tempfile.TemporaryDirectory() as work:
        versions = {"old": catalog("old", 300), "new": catalog("new", 240)}
        paths = {}
        for name, index in versions.items():
            paths[name] = os.path.join(work, f"{name}.json")
            with open(paths[name], "w") as f:
                json.dump(index, f)
        texts = {}
        for index in versions.values():
            for key, text in index["files"].items():
                texts.setdefault(key, set()).add(text.encode())

        out = os.path.join(work, "kill")
        native.write_catalog_index(versions["old"], out)
        for round_ in range(args.kills):
            name = "new" if round_ % 2 == 0 else "old"
            proc = child(paths[name], out)
            time.sleep(rng.uniform(0.05, 0.4))
            proc.send_signal(signal.SIGKILL)
            proc.wait()
            for rel, data in files_below(out).items():
                # What the killed write was making: not the catalog.
                if rel.startswith(".vt-gen-") or os.path.basename(rel).startswith(".vt-"):
                    continue
                if data not in texts.get(rel, set()):
                    faults.append(f"kill round {round_}: {rel} is torn or foreign")
            loaded = native.load_catalog(out)
            keys = {os.path.relpath(e["file_path"], out) for e in loaded["json"] + loaded["md"]}
            if keys not in (decomposed(versions["old"]), decomposed(versions["new"])):
                faults.append(f"kill round {round_}: a load mixes the two catalogs")
        native.write_catalog_index(versions["new"], out)
        if not exactly(out, versions["new"]):
            faults.append("after the kills, a complete write did not leave exactly its catalog")

        for round_ in range(args.pairs):
            out = os.path.join(work, f"pair{round_}")
            native.write_catalog_index(versions["old"], out)
            procs = [child(paths["new"], out), child(paths["old"], out)]
            codes = [p.wait() for p in procs]
            if any(code not in (0, 3) for code in codes) or 0 not in codes:
                faults.append(f"pair round {round_}: exit statuses {codes}")
            elif not (exactly(out, versions["new"]) or exactly(out, versions["old"])):
                faults.append(f"pair round {round_}: the directory holds neither catalog whole")
    for fault in faults:
        print(fault)
    print(f"{args.kills} kill rounds, {args.pairs} two-writer rounds: {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
