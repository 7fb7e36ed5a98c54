"""Setting up a build without the token rank files: the generator stops
with one message that names every missing file and the three ways to
provide them."""

import os
import subprocess
import sys
from pathlib import Path

GENERATOR = Path(__file__).resolve().parent.parent / "tools" / "embed_encodings.py"
FILES = ["r50k_base.tiktoken", "p50k_base.tiktoken", "cl100k_base.tiktoken", "o200k_base.tiktoken"]


def test_missing_rank_files_are_all_named_with_the_ways_to_provide_them(tmp_path):
    empty = tmp_path / "empty"
    empty.mkdir()
    env = {key: value for key, value in os.environ.items() if not key.lower().endswith("_proxy")}
    # No network: every download goes to a proxy that refuses the connection.
    env.update(TIKTOKEN_CACHE_DIR=str(empty), https_proxy="http://127.0.0.1:9", HTTPS_PROXY="http://127.0.0.1:9")
    env.pop("VELTHORN_ENCODINGS_DIR", None)
    result = subprocess.run([sys.executable, str(GENERATOR), "--out-dir", str(tmp_path / "out"),
                             "--encodings-dir", str(empty)], env=env, capture_output=True, text=True, timeout=120)
    assert result.returncode == 1 and result.stdout == ""
    first, *rest = result.stderr.splitlines()
    assert first.startswith("error: cannot build the token tables: the rank files " + ", ".join(FILES[:3])
                            + " and " + FILES[3] + " were not found and could not be downloaded")
    ways = "\n".join(rest)
    assert "1. VELTHORN_ENCODINGS_DIR" in ways and str(empty) in ways
    assert "2. tiktoken's cache" in ways and "$TIKTOKEN_CACHE_DIR" in ways
    assert "3. network" in ways
    assert not list((tmp_path / "out").glob("*.bin"))
