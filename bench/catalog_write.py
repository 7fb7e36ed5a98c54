"""Writing a 5,000-tool catalog to disk: into an empty directory, again
unchanged, and again after one tool changed.

The catalog is made by renaming the corpus tools (github_mcp_tools.json)
until there are 5,000, built once and kept as a NativeCatalogIndex, so only
the writing (with pruning on, the default) is timed. The first write is
compared with a plain Python writer of the same files; the two rewrites
with that first write. The files touched by each rewrite are counted from
their inode and modification time."""

import copy
import json
import os
import pathlib
import shutil
import tempfile
import time

import velthorn._native as native

TOOLS = 5000


def catalog_tools(corpus):
    base = json.loads((corpus / "github_mcp_tools.json").read_text())
    tools = []
    for i in range(TOOLS):
        tool = copy.deepcopy(base[i % len(base)])
        tool["name"] = f"{tool['name']}_{i}"
        tools.append(tool)
    return tools


def native_index(tools):
    built = native.build_catalog_from_tools(tools)
    return native.NativeCatalogIndex.from_parts(built["tools"], built["files"])


def snapshot(root):
    """Relative path -> (inode, mtime in ns) of every file below root."""
    found = {}
    for dirpath, _, filenames in os.walk(root):
        for name in filenames:
            path = os.path.join(dirpath, name)
            st = os.lstat(path)
            found[os.path.relpath(path, root)] = (st.st_ino, st.st_mtime_ns)
    return found


def touched(before, after):
    return sorted(k for k in before.keys() | after.keys() if before.get(k) != after.get(k))


def plain_python_write(files, root):
    for key, text in files.items():
        path = os.path.join(root, key)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def rows(ctx):
    if ctx.corpus is None:
        return []
    tools = catalog_tools(ctx.corpus)
    index = native_index(tools)
    changed_tools = copy.deepcopy(tools)
    changed_tools[0]["description"] += " Changed."
    changed = native_index(changed_tools)
    files = index.files
    changed_files = changed.files
    tool_id = changed_tools[0]["name"]
    own_files = sorted(k for k in files if f"/{tool_id}." in k or f"/{tool_id}/" in k)

    scratch = pathlib.Path(tempfile.mkdtemp(prefix="velthorn-bench-"))
    try:
        first, peer = [], []
        for round_ in range(3):
            first.append(timed(lambda: native.write_catalog_index(index, str(scratch / f"ours{round_}"))))
            peer.append(timed(lambda: plain_python_write(files, str(scratch / f"peer{round_}"))))
        out = str(scratch / "ours0")
        written = len(snapshot(out))

        unchanged, untouched_counts = [], []
        for _ in range(7):
            before = snapshot(out)
            unchanged.append(timed(lambda: native.write_catalog_index(index, out)))
            untouched_counts.append(len(touched(before, snapshot(out))))

        one_change, rewritten = [], None
        for _ in range(3):
            before = snapshot(out)
            one_change.append(timed(lambda: native.write_catalog_index(changed, out)))
            diff = touched(before, snapshot(out))
            rewritten = rewritten or diff
            native.write_catalog_index(index, out)  # back, for the next round
    finally:
        shutil.rmtree(scratch)

    expected = sorted(k for k in files if files[k] != changed_files.get(k))
    first_s = min(first)
    return [
        {"label": f"write {TOOLS} tools into an empty dir ({written} files)", "ours_s": first_s,
         "peer_s": min(peer), "peer": "plain Python writer", "goal": "time ratio <= 1x"},
        {"label": f"rewrite unchanged ({max(untouched_counts)} files touched)", "ours_s": min(unchanged),
         "peer_s": first_s, "peer": "first write", "goal": "time ratio <= 0.33x, 0 touched"},
        {"label": f"rewrite after one tool changed ({len(rewritten)} files rewritten)", "ours_s": min(one_change),
         "peer_s": first_s, "peer": "first write", "goal": "only that tool's files"},
        {"label": "files rewritten after one tool changed",
         "value": f"{len(rewritten)}: {len(set(rewritten) & set(own_files))} of the tool's {len(own_files)} "
                  f"files, plus {', '.join(sorted(set(rewritten) - set(own_files)))}"
                  + ("" if rewritten == expected else " (MISMATCH with the changed texts)"),
         "goal": "the changed tool's files and the catalog-wide lists"},
    ]
