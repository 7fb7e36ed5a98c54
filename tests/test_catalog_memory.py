"""What a built catalog holds in memory. A catalog assembled from the kept
parts of its tools shares their texts and entries instead of copying them,
so holding it costs a small multiple of its tools' JSON; the figures are
measured in a fresh process by the allocator's own count of the bytes in
use (glibc's mallinfo2), which a copy of every text or entry would raise
several times over."""

import ctypes
import ctypes.util
import json
import pathlib

import pytest

from conftest import SANITIZED, run_fresh


def has_mallinfo2():
    name = ctypes.util.find_library("c")
    try:
        return name is not None and hasattr(ctypes.CDLL(name), "mallinfo2")
    except OSError:
        return False


pytestmark = pytest.mark.skipif(SANITIZED or not has_mallinfo2(),
                                reason="needs glibc's allocator and its mallinfo2 figures")

# Prints, as a multiple of the tools' JSON size, the bytes a catalog holds
# (an index the engine builds, its tools' parts not yet kept) and the bytes
# a second catalog of the same tools holds (assembled from the kept parts).
MEASURE = """
import ctypes, ctypes.util, gc, json, sys
sys.path.insert(0, {tests!r})
import random
from pipeline_support import random_tools
from velthorn.encoding import token_setting
from velthorn.engine import engine

class Info(ctypes.Structure):
    _fields_ = [(n, ctypes.c_size_t) for n in
                "arena ordblks smblks hblks hblkhd usmblks fsmblks uordblks fordblks keepcost".split()]
libc = ctypes.CDLL(ctypes.util.find_library("c"))
libc.mallinfo2.restype = Info

def in_use():
    gc.collect()
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd

tools = random_tools(random.Random(7), 3000)
size = len(json.dumps(tools))
setting = token_setting(None)
engine.build_catalog(tools[:2], setting)  # the token tables, loaded once
start = in_use()
first, _ = engine.build_catalog(tools, setting)
with_parts = in_use()
second, _ = engine.build_catalog(tools, setting)
both = in_use()
assert first.files == second.files and first.tools == second.tools
print(json.dumps([(with_parts - start) / size, (both - with_parts) / size]))
"""


def test_a_catalog_assembled_from_kept_parts_shares_their_texts_and_entries():
    first, second = json.loads(run_fresh(MEASURE.format(tests=str(pathlib.Path(__file__).parent))))
    # The first build holds the parts and the catalog (about 24 times the
    # JSON of these small tools); the second only what is the catalog's own:
    # the tool list's text, the metadata and the map of keys (about 5 times).
    # Copying the parts' texts and entries again took it to 15 times.
    assert second < 8, (first, second)
    assert second < first / 3.5, (first, second)
