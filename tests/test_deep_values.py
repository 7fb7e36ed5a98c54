"""Deeply nested values on small thread stacks: a value too deep for what is
left of the calling thread's stack is refused with RecursionError where it
comes in (from Python, or from a file text), and never crashes the process.
Each case runs in a subprocess, where the old behaviour was a crash."""

import pytest

from conftest import SANITIZED, run_fresh

# Runs `calls` (name -> function of one argument) on a nested value of each
# depth inside a thread with the given stack size and prints one line per
# call: the name, the depth and the outcome.
PROBE = """
import sys, threading, velthorn._native as native
# Only the module's own bound decides, whatever the interpreter allows.
sys.setrecursionlimit(1_000_000)

def nested(depth, leaf):
    value = leaf
    for _ in range(depth):
        value = {{"properties": {{"p": value}}}}
    return value

def deep_list(depth):
    value = []
    for _ in range(depth):
        value = [value]
    return value

tool = lambda schema: {{"name": "t", "description": "d", "input_schema": schema}}
text = lambda depth: "[" * depth + "]" * depth
calls = {{
    "count_json_tokens": lambda v: native.count_json_tokens(v),
    "collect_enums": lambda v: native.collect_enums(v),
    "build_catalog_from_tools": lambda v: native.build_catalog_from_tools([tool(v)]),
    "build_catalog_index": lambda v: native.build_catalog_index(
        native.anthropic_tools_to_catalog_entries([tool(v)])["entries"], [v]),
    "prepare_tool_entry": lambda v: native.prepare_tool_entry("s", "t", "d", v),
    "from_parts": lambda v: native.NativeCatalogIndex.from_parts([v], {{}}).tools,
    "export_text": lambda depth: native.catalog_index_to_catalog_dict(
        native.NativeCatalogIndex.from_parts([], {{"schemas/decomposed/t.json": text(depth)}})),
    "builder": lambda v: (lambda b: (b.add_tool(native.prepare_tool_entry("s", "t", "d", v)), b.to_catalog_dict()))(
        native.CatalogBuilder(memory_only=True)),
}}

def run():
    for name, call in calls.items():
        for depth in {depths}:
            arg = depth if name == "export_text" else ({{"x": deep_list(depth)}} if name == "collect_enums" else nested(depth // 2, {{}}))
            try:
                call(arg)
                outcome = "ok"
            except RecursionError:
                outcome = "RecursionError"
            print(name, depth, outcome, flush=True)

threading.stack_size({stack})
t = threading.Thread(target=run)
t.start()
t.join()
"""


@pytest.mark.parametrize("stack_kib", [128, 512])
def test_any_depth_on_a_small_thread_stack_is_refused_not_a_crash(stack_kib):
    depths = [20, 200, 990, 2_900, 100_000]
    out = run_fresh(PROBE.format(stack=stack_kib * 1024, depths=depths))
    lines = [line.split() for line in out.splitlines()]
    assert len(lines) == 8 * len(depths)  # every call returned to Python
    for name, depth, outcome in lines:
        depth = int(depth)
        # Schemas of realistic depth always work (the sanitizers' frames are
        # several times larger); beyond what the stack can hold, the value
        # is refused (the export passes an unreadable file over silently,
        # so it always returns).
        if (depth <= 20 and not SANITIZED) or name == "export_text":
            assert outcome == "ok", (name, depth)
        if depth >= 100_000:
            assert outcome == "RecursionError" or name == "export_text", (name, depth)


def test_on_a_default_stack_the_fixed_cap_decides():
    out = run_fresh(PROBE.format(stack=0, depths=[2_900]))
    assert all(line.endswith(" ok") for line in out.splitlines()), out


def test_handles_made_on_a_large_stack_are_safe_on_a_small_one():
    # Values kept in a NativeCatalogIndex or CatalogBuilder were accepted on
    # the thread that made them; on a thread whose stack cannot hold them
    # they are refused, and dropping the last reference there frees them
    # without a crash.
    out = run_fresh("""
        import sys, threading, velthorn._native as native
        sys.setrecursionlimit(1_000_000)
        deep = {}
        for _ in range(1_400):
            deep = {"properties": {"p": deep}}
        text = "[" * 2_900 + "]" * 2_900
        handles = {}

        def make():
            handles["index"] = native.NativeCatalogIndex.from_parts([deep], {"schemas/decomposed/t.json": text})
            native.catalog_index_to_catalog_dict(handles["index"])  # exported once on the large stack
            handles["bare"] = native.NativeCatalogIndex.from_parts([], {"schemas/decomposed/t.json": text})
            native.catalog_index_to_catalog_dict(handles["bare"])
            builder = native.CatalogBuilder(memory_only=True)
            builder.add_tool(native.prepare_tool_entry("s", "t", "d", deep))
            builder.build_index()
            handles["builder"] = builder

        def use():
            index, builder = handles.pop("index"), handles.pop("builder")
            for name, call in [("tools", lambda: index.tools),
                               ("export", lambda: native.catalog_index_to_catalog_dict(index)),
                               ("build_index", builder.build_index),
                               ("add_tool", lambda: builder.add_tool({})),
                               ("get_tool_info", lambda: builder.get_tool_info("s", "t"))]:
                try:
                    call()
                    print(name, "ok")
                except RecursionError:
                    print(name, "RecursionError")
            # The deep file text is read again here, and passed over.
            print("bare", len(native.catalog_index_to_catalog_dict(handles.pop("bare"))["json"]))
            del index, builder  # the last references: freed on this thread

        threading.stack_size(64 * 1024 * 1024)
        t = threading.Thread(target=make); t.start(); t.join()
        threading.stack_size(128 * 1024)
        t = threading.Thread(target=use); t.start(); t.join()
        print("done")
    """)
    assert out.splitlines() == [
        "tools RecursionError", "export RecursionError", "build_index RecursionError",
        "add_tool RecursionError", "get_tool_info RecursionError", "bare 0", "done"]


def test_a_deep_chunk_loaded_on_a_small_stack_is_refused_not_a_crash(tmp_path):
    # Large catalogs are read on threads of the loader's own, with stacks of
    # their own, while the walk goes on; the loaded values are converted on
    # the calling thread, whose stack decides how deep a chunk may be. The
    # deep chunk is listed first and the walk then takes a while, so a
    # reader thread is the one that parses it.
    out = run_fresh(f"""
        import os, threading, velthorn._native as native
        root = os.path.join({str(tmp_path)!r}, "schemas", "decomposed")
        for i in range(400):
            os.makedirs(os.path.join(root, f"t{{i}}"))
            with open(os.path.join(root, f"t{{i}}", "p.json"), "w") as f:
                f.write('{{"id": "t"}}')
        with open(os.path.join(root, "deep.json"), "w") as f:
            f.write('{{"a":' * 2_900 + '1' + '}}' * 2_900)

        def load():
            try:
                print("loaded", len(native.load_catalog({str(tmp_path)!r})["json"]), flush=True)
            except OSError as e:
                print("OSError", "recursion limit" in str(e), flush=True)

        threading.stack_size(128 * 1024)
        t = threading.Thread(target=load); t.start(); t.join()
        threading.stack_size(0)
        t = threading.Thread(target=load); t.start(); t.join()
    """)
    assert out.splitlines() == ["OSError True", "loaded 401"]
