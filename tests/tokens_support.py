"""Shared pieces of the token tests: the oracle comparison and the corpus."""

from __future__ import annotations

import json
from pathlib import Path

import pytest

import velthorn._native as native
import tiktoken_oracle

ENCODINGS = tiktoken_oracle.ENCODINGS
CORPUS = tiktoken_oracle.REPO.parent / "shared" / "corpus"
CORPUS_MISSING = f"no corpus: it is expected in ../shared/corpus beside the repository ({CORPUS})"

needs_oracle = pytest.mark.skipif(not tiktoken_oracle.available(), reason=tiktoken_oracle.unavailable_reason() or "")


def configure(encoding: str = "cl100k_base", allowed_special: str = "all") -> None:
    native.configure_tokenizer_defaults(encoding=encoding, allowed_special=allowed_special)


def reference_count(encoding: str, text: str, ordinary: bool = False) -> int:
    enc = tiktoken_oracle.get_encoding(encoding)
    if ordinary:
        return len(enc.encode_ordinary(text))
    return len(enc.encode(text, allowed_special="all"))


def assert_counts_match(encoding: str, texts: list[str], ordinary: bool = False) -> None:
    """Counts every text under the encoding (configured here) and compares
    with the reference; the failure names the first few differing texts."""
    configure(encoding, "none" if ordinary else "all")
    ours = native.count_tokens_batch(texts)
    wrong = []
    for text, got in zip(texts, ours):
        want = reference_count(encoding, text, ordinary)
        if got != want:
            wrong.append((text, got, want))
            if len(wrong) >= 5:
                break
    assert not wrong, f"{encoding} ordinary={ordinary}: (text, ours, reference) {wrong!r}"


def compact_json(value) -> str:
    return json.dumps(value, separators=(",", ":"), sort_keys=True, ensure_ascii=False)


def _descriptions(value, out: list[str]) -> None:
    if isinstance(value, dict):
        for key, item in value.items():
            if key == "description" and isinstance(item, str):
                out.append(item)
            else:
                _descriptions(item, out)
    elif isinstance(value, list):
        for item in value:
            _descriptions(item, out)


def corpus_tools() -> list[dict]:
    tools = list(json.loads((CORPUS / "github_mcp_tools.json").read_text()))
    for line in (CORPUS / "bfcl_multiple.jsonl").read_text().splitlines():
        if line.strip():
            tools.extend(json.loads(line)["function"])
    return tools


def corpus_texts() -> dict[str, list[str]]:
    """The corpus' descriptions (at any depth), questions and the compact JSON
    of every tool, or an empty dict when the corpus is absent."""
    if not CORPUS.is_dir():
        return {}
    tools = corpus_tools()
    descriptions: list[str] = []
    _descriptions(tools, descriptions)
    questions = []
    for line in (CORPUS / "bfcl_multiple.jsonl").read_text().splitlines():
        if line.strip():
            for turn in json.loads(line)["question"]:
                questions.extend(m["content"] for m in turn if isinstance(m.get("content"), str))
    return {
        "descriptions": descriptions,
        "questions": questions,
        "tool_json": [compact_json(tool) for tool in tools],
    }
