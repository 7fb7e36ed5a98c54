"""Where the memory of a cold prune of 20,000 tools goes, stage by stage:
the request of bench/engine.py's large rows (the pool of 443 functions
repeated under new names) pruned once in a fresh process under the default
policies. Per stage, as multiples of the tools' JSON size: what the
process's resident memory rose to during the stage (its peak), and what
the allocator holds after it (glibc's count of the bytes in use; Python's
small objects live outside it). The peak is what bench/engine.py reports.

Rows only with VELTHORN_BENCH_LARGE=1 (a fresh process of a few seconds).
Run alone for the table: python bench/memory.py"""

import json
import os
import subprocess
import sys

STAGES = r"""
import ctypes, gc, json, sys

libc = ctypes.CDLL("libc.so.6")
class Info(ctypes.Structure):
    _fields_ = [(n, ctypes.c_size_t) for n in
                "arena ordblks smblks hblks hblkhd usmblks fsmblks uordblks fordblks keepcost".split()]
libc.mallinfo2.restype = Info

def status(key):
    for line in open("/proc/self/status"):
        if line.startswith(key + ":"):
            return int(line.split()[1]) * 1024

def reset_peak():
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        pass

rows = []
def mark(label):
    info = libc.mallinfo2()
    rows.append((label, status("VmHWM"), info.uordblks + info.hblkhd))
    reset_peak()

text = sys.stdin.read()
reset_peak()
tools = json.loads(text)
mark("json.loads of the request's tools")
import velthorn
from velthorn import pipeline, request, selectors, tool_facts
from velthorn.engine import engine
mark("import velthorn")

def around(owner, name, label):
    inner = getattr(owner, name)
    calls = []
    def measured(*args, **kwargs):
        mark("  (between stages)")
        out = inner(*args, **kwargs)
        calls.append(1)
        mark(label if len(calls) == 1 else f"{label} (again)")
        return out
    setattr(owner, name, measured)

around(pipeline, "Request", "the tools checked and keyed")
around(engine, "build_catalog", "the catalog built (and its tools' parts kept)")
around(tool_facts, "tokens", "the tools counted as given")
around(selectors.BM25Selector, "_prepare_catalog", "chunks read back, prepared catalog, BM25 index")
around(pipeline._Run, "_sent_forms", "the tools' sent forms")
around(engine, "prune", "the engine's prune (plan, recomposition, sent tools)")
velthorn.Pruner().prune(tools, "find the area of a triangle")
mark("the result laid out")
print(json.dumps([len(text), [r for r in rows if not r[0].startswith("  ")]]))
"""


def stages(tools):
    text = json.dumps(tools)
    done = subprocess.run([sys.executable, "-c", STAGES], input=text, text=True, capture_output=True, check=True)
    size, measured = json.loads(done.stdout)
    return size, measured


def rows(ctx):
    if ctx.corpus is None or not os.environ.get("VELTHORN_BENCH_LARGE"):
        return []
    from engine import pool

    tools, _ = pool(ctx.corpus)
    big = [{**t, "name": f"{t['name']}_{k}"} for k in range(20_000 // len(tools) + 1) for t in tools][:20_000]
    size, measured = stages(big)
    return [{"label": f"20,000 tools, default policies: {label}",
             "value": f"peak {peak / size:.1f}x the JSON, allocator holds {held / size:.1f}x after"}
            for label, peak, held in measured]


if __name__ == "__main__":
    from run import Context

    os.environ["VELTHORN_BENCH_LARGE"] = "1"
    for row in rows(Context):
        print(f"{row['label']}: {row['value']}")
