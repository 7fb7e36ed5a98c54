"""The package's types let a type checker refuse the common mistakes: a
path where the tools go, an unknown policy or encoding, a selector that
does not take the query and the entries; correct calls pass."""

import re

import pytest

mypy = pytest.importorskip("mypy.api")

# Each line marked "# refused" must get an error, and no other line may.
USES = '''
from collections.abc import Sequence
from typing import Any

import velthorn
import velthorn._native as native
from velthorn.types import Encoding

tools = [{"name": "get_weather", "input_schema": {"type": "object"}}]


def by_length(query: str, entries: Sequence[Any]) -> list[float]:
    return [1.0 / (1 + len(str(e))) for e in entries]


ctx: velthorn.ContextDict = {"system_policy": "prune_all", "per_tool": {"get_weather": "always_include"}}
velthorn.prune(tools, "weather", ctx=ctx, encoding="gpt-4o", selector=by_length)
velthorn.Pruner(encoding="o200k_base", max_tools=3).prune(tools, "weather", {"mcp_policy": "prune_optional"})
velthorn.Pruner().prune_from_names(tools, {"tools": ["get_weather"]}, native.PolicyContext("prune_all"))
encoding: Encoding = velthorn.encoding_for_model("gpt-4o-2024-08-06")
velthorn.prune("tools.json", "weather")  # refused
velthorn.prune(tools, "weather", ctx={"system_policy": "prune_al"})  # refused
velthorn.prune(tools, "weather", encoding="cl100k")  # refused
velthorn.Pruner(selector=lambda query: [1.0])  # refused
native.PolicyContext(system_policy="prune")  # refused
native.configure_tokenizer_defaults(encoding="o200k")  # refused
'''


def test_mypy_refuses_the_common_mistakes_and_passes_correct_calls(tmp_path, monkeypatch):
    (tmp_path / "uses.py").write_text(USES, encoding="utf-8")
    monkeypatch.chdir(tmp_path)
    out, err, status = mypy.run(["uses.py", "--no-incremental", "--cache-dir", str(tmp_path / "cache"),
                                 "--python-version", "3.11", "--follow-imports", "silent"])
    refused = {int(n) for n in re.findall(r"^uses\.py:(\d+): error", out, re.M)}
    expected = {i for i, line in enumerate(USES.splitlines(), 1) if line.endswith("# refused")}
    assert refused == expected, out + err
