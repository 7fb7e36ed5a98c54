"""Random calls of every function, class and method of velthorn._native.

The functions are found by walking the module's __all__ and each one's text
signature, so functions added later are fuzzed as they land. Arguments come
from a pool of ordinary and hostile values: lying and raising Mapping and
Sequence subclasses, huge ints, lone surrogates, NaN, bytes, very deep
nesting, catalog-shaped dicts and native handles. Every directory the module
may write to lies inside a sandbox that holds symbolic links to a canary
directory outside it; the canary must stay untouched.

Python exceptions are expected answers. A finding is a crash (the worker
process dies), the module's internal-failure exception, a SystemError, or a
changed canary; each is reported with the seed and the call that caused it.

    python tools/fuzz_calls.py --calls 20000            # a short run (CI)
    python tools/fuzz_calls.py --calls 2000000 --jobs 2  # a long run

Prints the totals: calls, exceptions by type, findings. Exits non-zero on
any finding.
"""

from __future__ import annotations

import argparse
import collections
import collections.abc
import dataclasses
import inspect
import multiprocessing
import os
import random
import shutil
import sys
import tempfile
import threading
import time

BATCH = 2_000  # calls per seed; a crash is reproduced from its seed


# ---- hostile values --------------------------------------------------------

class LyingSequence(collections.abc.Sequence):
    """Claims a length it does not have, or raises on access."""

    def __init__(self, items, claimed, fail_at=None):
        self.items, self.claimed, self.fail_at = items, claimed, fail_at

    def __len__(self):
        return self.claimed

    def __getitem__(self, i):
        if i == self.fail_at:
            raise KeyError("hostile sequence")
        if isinstance(i, int) and 0 <= i < len(self.items):
            return self.items[i]
        raise IndexError(i)


class HostileMapping(collections.abc.Mapping):
    """A mapping whose keys, items or length lie, change or raise."""

    def __init__(self, data, mode):
        self.data, self.mode = dict(data), mode

    def __getitem__(self, key):
        if self.mode == "raise-item":
            raise RuntimeError("hostile mapping")
        if self.mode == "mutate":
            self.data.clear()
        return self.data[key] if key in self.data else None

    def __iter__(self):
        if self.mode == "raise-iter":
            raise ValueError("hostile iteration")
        if self.mode == "bad-key":
            return iter([1, b"x", None])
        return iter(list(self.data))

    def __len__(self):
        return 2**62 if self.mode == "huge-len" else len(self.data)


class MutatingDict(dict):
    pass


@dataclasses.dataclass
class Record:
    name: object
    value: object


class WithHandle:
    """Looks like a package-level index wrapper."""

    def __init__(self, handle, tools=None, files=None, raising=False):
        self._handle, self.raising = handle, raising
        if tools is not None:
            self.tools, self.files = tools, files

    def native_handle(self):
        if self.raising:
            raise RuntimeError("no handle")
        return self._handle


def deep_list(depth):
    value = []
    for _ in range(depth):
        value = [value]
    return value


def deep_dict(depth):
    value = {}
    for _ in range(depth):
        value = {"properties": {"p": value}}
    return value


_DEEP = {}


def deep(make, depth):
    """Deep values are made once and shared: nothing changes them."""
    if (make, depth) not in _DEEP:
        _DEEP[make, depth] = make(depth)
    return _DEEP[make, depth]


TEXTS = ["", "a", "x" * 300, "\ud800", "a\0b", "caf\u00e9", "<|endoftext|>", "..", "../escape", "/tmp",
         "schemas/decomposed/t/x.json", "schemas/decomposed/t.json", "./schemas//decomposed/./a.json",
         "tools.json", "tools.json/x.json", "metadata", "prune_optional", "prune_all", "always_include",
         "cl100k_base", "o200k_base", "gpt2", "bogus", "none", "NONE", "all", ".json", ".md", "\U0001F600" * 50,
         "n" * 300 + ".json", " " * 1000, "word " * 400]

NUMBERS = [0, 1, -1, 60, 2**63 - 1, 2**63, 2**64 - 1, 2**64, -2**63, -2**63 - 1, 2**130, -2**130, 1.0, -0.0,
           float("nan"), float("inf"), 1e300, True, False]


class Pool:
    """Draws arguments. `sandbox` is the only place directories may be."""

    def __init__(self, rng: random.Random, sandbox: str, native):
        self.rng, self.sandbox, self.native = rng, sandbox, native
        self.handles = []   # native instances made along the way

    def directory(self):
        rng = self.rng
        # Never a path through a link: the directory itself is the caller's
        # choice. The links are planted inside the directories.
        names = ["out", "out/nested", "out2", "file.txt", "catalog", "", "fresh%d" % rng.randrange(50)]
        name = rng.choice(names)
        return os.path.join(self.sandbox, name) if name else (name if rng.random() < 0.5 else self.sandbox)

    def schema(self, depth=0):
        rng = self.rng
        if depth > 3 or rng.random() < 0.3:
            return rng.choice([{"type": "string"}, {"enum": [rng.choice(TEXTS), rng.choice(NUMBERS[:8])]},
                               {}, True, None, "x"])
        props = {rng.choice(TEXTS[:20]) or "p": self.schema(depth + 1) for _ in range(rng.randrange(3))}
        node = {"type": "object", "properties": props}
        if props and rng.random() < 0.5:
            node["required"] = rng.sample(list(props), rng.randrange(len(props) + 1)) + [7]
        for keyword in ("anyOf", "oneOf", "allOf", "items", "additionalProperties", "patternProperties", "not"):
            if rng.random() < 0.1:
                inner = self.schema(depth + 1)
                node[keyword] = [inner, self.schema(depth + 1)] if keyword.endswith("Of") or rng.random() < 0.3 \
                    else ({"^a": inner} if keyword == "patternProperties" else inner)
        return node

    def tool(self):
        rng = self.rng
        key = rng.choice(["input_schema", "inputSchema", "parameters"])
        return {"name": rng.choice(TEXTS[:22]) or "t", "description": rng.choice(TEXTS), key: self.schema()}

    def tools(self):
        return [self.tool() for _ in range(self.rng.randrange(4))]

    def index(self):
        rng = self.rng
        choice = rng.randrange(6)
        if choice == 0:
            try:
                return self.native.build_catalog_from_tools(self.tools())
            except Exception:
                return {}
        if choice == 1 and self.handles:
            return rng.choice(self.handles)
        if choice == 2:
            files = {rng.choice(TEXTS): rng.choice(["{}", "[1]", "{\"id\": 7}", "not json", "[" * 5000])
                     for _ in range(rng.randrange(4))}
            return {"tools": [rng.choice(NUMBERS)], "files": files}
        if choice == 3:
            return WithHandle(rng.choice(self.handles) if self.handles else None,
                              tools=self.tools(), files={"tools.json": "[]"}, raising=rng.random() < 0.5)
        if choice == 4:
            return {"json": [{"file_path": rng.choice(TEXTS), "id": rng.choice(TEXTS), "score": rng.random(),
                              "content": self.schema()}], "md": [], "tools": self.tools()}
        return self.value()

    def value(self, depth=0):
        rng = self.rng
        kind = rng.randrange(16 if depth < 3 else 4)
        if kind == 0:
            return rng.choice(TEXTS)
        if kind == 1:
            return rng.choice(NUMBERS)
        if kind == 2:
            return None
        if kind == 3:
            return rng.choice([b"x", bytearray(b"y"), object(), {1: "x"}, {(1, 2): 3}, {"a": {2: 3}}])
        if kind == 4:
            return [self.value(depth + 1) for _ in range(rng.randrange(4))]
        if kind == 5:
            return {rng.choice(TEXTS): self.value(depth + 1) for _ in range(rng.randrange(4))}
        if kind == 6:
            return tuple(self.value(depth + 1) for _ in range(rng.randrange(3)))
        if kind == 7:
            return {rng.choice(TEXTS[:10]) for _ in range(rng.randrange(3))}
        if kind == 8:
            return LyingSequence([rng.choice(TEXTS)], rng.choice([0, 1, 3, 10**9, 2**62]),
                                 rng.choice([None, 0, 1]))
        if kind == 9:
            return HostileMapping({"a": self.value(depth + 1), "name": "t"},
                                  rng.choice(["raise-item", "raise-iter", "bad-key", "huge-len", "mutate", "ok"]))
        if kind == 10:
            return deep(rng.choice([deep_list, deep_dict]), rng.choice([50, 500, 1_490, 2_990, 3_100, 20_000]))
        if kind == 11:
            return Record(rng.choice(TEXTS), self.value(depth + 1))
        if kind == 12:
            return self.schema()
        if kind == 13:
            return self.tools()
        if kind == 14:
            return self.index()
        return rng.choice(self.handles) if self.handles else {}

    def argument(self, name: str):
        rng = self.rng
        if "dir" in name:
            return None if rng.random() < 0.2 else self.directory()
        if name in ("prune", "memory_only"):
            return rng.choice([True, False, None, 1, "yes"])
        if name == "builder_flags":
            return rng.choice([(True, False), (False, True), (False, False), [True, False], (True,), (1, 0)])
        if name in ("index", "catalog_index", "data"):
            return self.index()
        if name in ("tools", "entries", "schema", "input_schema", "tool", "entry"):
            return rng.choice([self.tools, self.tool, self.schema, self.value])()
        if name in ("text", "texts", "description", "encoding", "allowed_special", "file_path", "rel_path",
                    "name", "server_name", "tool_name", "catalog_prefix", "md_ext", "json_ext",
                    "decomposed_prefix", "decomposed_root", "policy", "tool_id"):
            if name == "texts":
                return rng.choice([[rng.choice(TEXTS) for _ in range(3)], "ab", self.value()])
            return rng.choice(TEXTS) if rng.random() < 0.9 else self.value()
        return self.value()


# ---- the worker ------------------------------------------------------------

def targets(native):
    """(qualified name, callable, parameter names) of everything to call."""
    found = []
    for name in native.__all__:
        obj = getattr(native, name, None)
        if isinstance(obj, type):
            found.append((name, obj, params_of(obj)))
            for attr, member in vars(obj).items():
                if attr.startswith("_"):
                    continue
                if isinstance(inspect.getattr_static(obj, attr), classmethod) or \
                        type(member).__name__ == "classmethod_descriptor":
                    found.append((f"{name}.{attr}", getattr(obj, attr), params_of(getattr(obj, attr))))
                else:
                    found.append((f"{name}#{attr}", (obj, attr), None))
        elif callable(obj):
            found.append((name, obj, params_of(obj)))
    return found


def params_of(fn):
    try:
        return [p.name for p in inspect.signature(fn).parameters.values()]
    except (TypeError, ValueError):
        return []


def describe(value, depth=0):
    """A short text for a report; never walks a value deeply (a repr of a
    deeply nested value would exhaust the stack)."""
    if isinstance(value, (list, tuple)):
        return f"{type(value).__name__}[{len(value)}]"
    if isinstance(value, dict) and depth < 2:
        return "{" + ", ".join(f"{k!r:.30}: {describe(v, depth + 1)}" for k, v in list(value.items())[:4]) + "}"
    if value is None or isinstance(value, (str, int, float, bytes, bytearray)):
        return repr(value)[:60]
    return type(value).__name__


def call_one(native, pool, rng, target):
    qualname, fn, params = target
    if params is None:  # an instance member: method or property of a native instance
        cls, attr = fn
        mine = [h for h in pool.handles if type(h) is cls]
        if not mine:
            return qualname, "no-instance", ""
        member = getattr(rng.choice(mine), attr)
        if not callable(member):
            return qualname, "ok", ""
        fn, params = member, params_of(member)
    args = [pool.argument(p) for p in params]
    # Now and then leave arguments out, pass too many, or pass keywords.
    style = rng.randrange(8)
    kwargs = {}
    if style == 0 and args:
        args.pop()
    elif style == 1:
        args.append(1)
    elif style == 2 and params:
        kwargs = {params[-1]: args.pop()} if args else {"bogus": 1}
    shown = ", ".join(describe(a) for a in args)
    try:
        result = fn(*args, **kwargs)
    except SystemError as e:
        return qualname, "FINDING SystemError: " + str(e)[:200], shown
    except Exception as e:  # every ordinary exception is an answer
        return qualname, type(e).__name__, shown
    except BaseException as e:
        # The module's internal-failure exception derives from BaseException.
        if type(e).__name__ != "InternalFailure":
            raise
        return qualname, "FINDING internal failure: " + str(e)[:200], shown
    if type(result).__module__ == "builtins" and type(result).__name__ in ("NativeCatalogIndex", "CatalogBuilder",
                                                                              "PolicyContext", "DecomposedCatalog"):
        pool.handles.append(result)
        del pool.handles[:-20]
    return qualname, "ok", shown


def worker(seeds, sandbox, canary, out_queue, log_path, stack_size):
    os.chdir(os.path.join(sandbox, "cwd"))
    sys.setrecursionlimit(1_000_000)
    import velthorn._native as native

    all_targets = targets(native)
    log = os.open(log_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)

    def run():
        for seed in seeds:
            rng = random.Random(seed)
            pool = Pool(rng, sandbox, native)
            counts = collections.Counter()
            findings = []
            for i in range(BATCH):
                target = rng.choice(all_targets)
                os.pwrite(log, f"seed {seed} call {i} {target[0]}\n".ljust(120).encode()[:120], 0)
                try:
                    name, outcome, shown = call_one(native, pool, rng, target)
                except Exception as e:  # the fuzzer's own mistake, not the module's
                    name, outcome, shown = target[0], f"FINDING fuzzer error {type(e).__name__}: {e}", ""
                if outcome.startswith("FINDING"):
                    findings.append(f"seed {seed} call {i}: {name}({shown}): {outcome}")
                counts[outcome if not outcome.startswith("FINDING") else "finding"] += 1
                # Settings may point anywhere: the default directory is
                # always brought back into the sandbox.
                if not native.path_default_catalog_dir().startswith(sandbox):
                    native.configure_path_constants(".md", ".json", "schemas/decomposed/", "schemas/decomposed",
                                                    "catalog", os.path.join(sandbox, "out"), (False, True))
            out_queue.put((seed, dict(counts), findings))

    if stack_size:
        threading.stack_size(stack_size)
        thread = threading.Thread(target=run)
        thread.start()
        thread.join()
    else:
        run()


def make_sandbox(root):
    sandbox = os.path.join(root, "sandbox")
    canary = os.path.join(root, "canary")
    os.makedirs(os.path.join(canary, "sub"))
    with open(os.path.join(canary, "sub", "keep.json"), "w") as f:
        f.write("canary")
    os.makedirs(os.path.join(sandbox, "cwd"))
    os.makedirs(os.path.join(sandbox, "out"))
    os.symlink(canary, os.path.join(sandbox, "linked"))
    os.symlink(canary, os.path.join(sandbox, "out", "linked_sub"))
    os.symlink(os.path.join(canary, "sub", "keep.json"), os.path.join(sandbox, "out", "tools.json"))
    # A catalog whose directories lead out of it.
    os.makedirs(os.path.join(sandbox, "out2", "schemas"))
    os.symlink(canary, os.path.join(sandbox, "out2", "schemas", "decomposed"))
    os.symlink(os.path.join(canary, "sub"), os.path.join(sandbox, "out2", "schemas", "full"))
    with open(os.path.join(sandbox, "file.txt"), "w") as f:
        f.write("x")
    return sandbox, canary


def snapshot(path):
    found = {}
    for dirpath, dirnames, filenames in os.walk(path):
        for name in filenames + dirnames:
            full = os.path.join(dirpath, name)
            st = os.lstat(full)
            found[full] = (st.st_mode, st.st_size, st.st_mtime_ns)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--calls", type=int, default=20_000)
    parser.add_argument("--jobs", type=int, default=1)
    parser.add_argument("--seed", type=int, default=None, help="first seed (default: from the clock)")
    parser.add_argument("--stack-kib", type=int, default=256,
                        help="thread stack the calls run on (0: the main thread)")
    opts = parser.parse_args()
    first = opts.seed if opts.seed is not None else int(time.time()) % 1_000_000 * 1000
    batches = max(1, opts.calls // BATCH)
    seeds = list(range(first, first + batches))

    totals = collections.Counter()
    findings = []
    started = time.time()
    ctx = multiprocessing.get_context("spawn")
    with tempfile.TemporaryDirectory(prefix="velthorn-fuzz-") as root:
        jobs = [seeds[j::opts.jobs] for j in range(opts.jobs)]
        pending = {}
        for j, job in enumerate(jobs):
            if job:
                pending[j] = job
        crashes = 0
        while pending:
            running = []
            for j, job in list(pending.items()):
                sandbox, canary = make_sandbox(os.path.join(root, f"job{j}-{len(job)}-{crashes}"))
                before = snapshot(canary)
                queue = ctx.Queue()
                log_path = os.path.join(root, f"job{j}.log")
                proc = ctx.Process(target=worker, args=(job, sandbox, canary, queue, log_path,
                                                         opts.stack_kib * 1024))
                proc.start()
                running.append((j, job, proc, queue, canary, before, log_path))
            pending = {}
            for j, job, proc, queue, canary, before, log_path in running:
                done = set()
                while proc.is_alive() or not queue.empty():
                    try:
                        seed, counts, found = queue.get(timeout=1)
                    except Exception:
                        continue
                    done.add(seed)
                    totals.update(counts)
                    findings += found
                proc.join()
                after = snapshot(canary)
                if after != before:
                    changed = sorted(set(after.items()) ^ set(before.items()))
                    findings.append(f"job {j}: the canary outside the sandbox changed: {changed[:4]}")
                if proc.exitcode != 0:
                    crashes += 1
                    with open(log_path) as f:
                        last = f.read().strip()
                    findings.append(f"CRASH (exit {proc.exitcode}) at {last}")
                    rest = [s for s in job if s not in done]
                    # The crashing seed is reported; the rest go on.
                    if rest[1:]:
                        pending[j] = rest[1:]
                shutil.rmtree(os.path.dirname(canary), ignore_errors=True)

    calls = sum(totals.values())
    elapsed = time.time() - started
    print(f"calls: {calls} in {elapsed:.0f} s ({calls / max(elapsed, 1e-9):.0f}/s), seeds {first}..{first + batches - 1}")
    print("outcomes: " + ", ".join(f"{k} {v}" for k, v in totals.most_common()))
    print(f"findings: {len(findings)}")
    for line in findings[:50]:
        print("  " + line)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
