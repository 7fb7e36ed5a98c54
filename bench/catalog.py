"""Catalog building and export.

Build rows: converting Anthropic-format tools to entries plus
build_catalog_index (decomposition, file texts and every token count),
against the time tiktoken (same rank files) needs merely to count the texts
of the files the build produced: the compact JSON of each JSON file and the
text of each Markdown file. A last build row compares with counting only the
files whose counts the build records (schemas, chunks, enum values; not
tools.json nor the metadata). Export row: catalog_index_to_catalog_dict
given a NativeCatalogIndex (exported repeatedly, as a request pipeline does)
against the same call given the plain dict. Memory row: the peak resident
size during a 5,000-tool build beyond the resident size just before it, in
a fresh interpreter, over the total size of the file texts."""

import json
import pathlib
import subprocess
import sys
import tempfile
import time

import velthorn._native as native

REPO = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "tests"))
import tiktoken_oracle  # noqa: E402

SYNTHETIC_TOOLS = 5000


def corpus_tools(corpus):
    github = json.loads((corpus / "github_mcp_tools.json").read_text())
    bfcl, seen = [], set()
    for line in (corpus / "bfcl_multiple.jsonl").read_text().splitlines():
        for function in json.loads(line)["function"]:
            if function["name"] not in seen:
                seen.add(function["name"])
                bfcl.append(function)
    return github, bfcl


def synthetic_tools(github, bfcl, n=SYNTHETIC_TOOLS):
    """n tools made by renaming corpus tools, so every tool has its own files."""
    pool = github + bfcl
    return [dict(pool[i % len(pool)], name=f"{pool[i % len(pool)]['name']}__{i}") for i in range(n)]


def build(tools):
    converted = native.anthropic_tools_to_catalog_entries(tools)
    return native.build_catalog_index(converted["entries"], converted["enums"])


def file_texts(files, only_counted=False):
    """The compact JSON of each JSON file, the text of each Markdown file;
    with only_counted, just the files listed in the metadata."""
    texts = []
    for key, text in files.items():
        if only_counted and key in ("tools.json", "schemas/full/metadata.json", "schemas/decomposed/metadata.json"):
            continue
        if key.endswith(".json"):
            texts.append(json.dumps(json.loads(text), separators=(",", ":"), sort_keys=True, ensure_ascii=False))
        else:
            texts.append(text)
    return texts


def build_row(ctx, label, tools, enc, only_counted=False):
    files = build(tools)["files"]
    texts = file_texts(files, only_counted)
    ours = ctx.best_time(lambda: build(tools), repeat=7)
    peer = ctx.best_time(lambda: [len(enc.encode(t, allowed_special="all")) for t in texts], repeat=7)
    which = "its counted files" if only_counted else "its files"
    return {"label": f"build {label} ({len(tools)} tools, {len(files)} files)", "ours_s": ours, "peer_s": peer,
            "peer": f"tiktoken count of {which}", "goal": "time ratio <= 0.5x"}


PEAK_SCRIPT = """
import gc, json, sys
import velthorn._native as native

def status(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1]) * 1024

with open({tools!r}) as f:
    tools = json.load(f)
if {in_flow}:
    converted = native.anthropic_tools_to_catalog_entries(tools)
else:
    with open({entries!r}) as f:
        converted = json.load(f)
native.count_tokens("warm up")  # builds the encoder before the measurement
gc.collect()
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # resets the peak resident size to the current one
before = status("VmRSS:")
result = native.build_catalog_index(converted["entries"], converted["enums"])
peak = status("VmHWM:")
print(peak - before, sum(len(text.encode()) for text in result["files"].values()))
"""


def peak_memory(tools):
    """{mode: (peak bytes during the build beyond the resident size just
    before it, total bytes of the file texts)}, each measured in a fresh
    interpreter. "fresh": the entries are read from a JSON file, so no
    earlier native work left freed memory for the build to reuse (the worst
    case). "in flow": the entries come from anthropic_tools_to_catalog_entries
    in the same process, as in a request pipeline. The peak includes the
    returned dict."""
    out = {}
    with tempfile.TemporaryDirectory() as tmp:
        tools_path = pathlib.Path(tmp) / "tools.json"
        entries_path = pathlib.Path(tmp) / "entries.json"
        tools_path.write_text(json.dumps(tools))
        entries_path.write_text(json.dumps(native.anthropic_tools_to_catalog_entries(tools)))
        for mode, in_flow in (("fresh", False), ("in flow", True)):
            code = PEAK_SCRIPT.format(tools=str(tools_path), entries=str(entries_path), in_flow=in_flow)
            result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
            out[mode] = tuple(int(x) for x in result.stdout.split())
    return out


def rows(ctx):
    if ctx.corpus is None or not tiktoken_oracle.available():
        return []
    native.configure_tokenizer_defaults(encoding="cl100k_base", allowed_special="all")
    enc = tiktoken_oracle.get_encoding("cl100k_base")
    github, bfcl = corpus_tools(ctx.corpus)
    synthetic = synthetic_tools(github, bfcl)
    out = [
        build_row(ctx, "github_mcp_tools.json", github, enc),
        build_row(ctx, "bfcl_multiple functions", bfcl, enc),
        build_row(ctx, "synthetic catalog", synthetic, enc),
        build_row(ctx, "synthetic catalog", synthetic, enc, only_counted=True),
    ]

    built = build(synthetic)
    handle = native.NativeCatalogIndex.from_parts(built["tools"], built["files"])
    ours = ctx.best_time(lambda: native.catalog_index_to_catalog_dict(handle), repeat=7)
    peer = ctx.best_time(lambda: native.catalog_index_to_catalog_dict(built), repeat=7)
    out.append({"label": f"export {len(synthetic)} tools: NativeCatalogIndex vs dict", "ours_s": ours,
                "peer_s": peer, "peer": "same call, plain dict", "goal": "speed-up >= 2x"})
    first = []
    for _ in range(3):
        fresh = native.NativeCatalogIndex.from_parts(built["tools"], built["files"])
        start = time.perf_counter()
        native.catalog_index_to_catalog_dict(fresh)
        first.append(time.perf_counter() - start)
        del fresh
    out.append({"label": f"export {len(synthetic)} tools: first export of a new handle vs dict", "ours_s": min(first),
                "peer_s": peer, "peer": "same call, plain dict", "goal": "(for information)"})

    peaks = peak_memory(synthetic)
    total = peaks["fresh"][1]
    figures = ", ".join(f"{mode} {extra / 2**20:.1f} MiB = {extra / total:.2f}x" for mode, (extra, _) in peaks.items())
    out.append({"label": f"peak memory of the {len(synthetic)}-tool build beyond baseline / file texts",
                "value": f"{figures} of {total / 2**20:.1f} MiB", "goal": "<= 3x"})
    return out
