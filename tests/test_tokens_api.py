"""Token counting functions: settings, failures, truncation and threads."""

from __future__ import annotations

import json
import re
import threading
import time

import pytest

import velthorn._native as native
from conftest import run_fresh
from tokens_support import ENCODINGS, needs_oracle, reference_count


# A text whose count differs between every pair of encodings.
PROBE = "Hello <|endoftext|> wörld!!  123456 中文 'S\n\n"


@needs_oracle
def test_fresh_process_builds_the_default_encoder():
    out = run_fresh(
        f"""
        import velthorn._native as n
        print(n.count_tokens(""), n.count_tokens({PROBE!r}))
        """
    )
    assert out.split() == ["0", str(reference_count("cl100k_base", PROBE))]


@needs_oracle
@pytest.mark.parametrize(
    "name, builds", [("o200k_base", "o200k_base"), ("p50k_base", "p50k_base"), ("r50k_base", "r50k_base"),
                     ("gpt2", "r50k_base"), ("cl100k_base", "cl100k_base")]
)
def test_configured_encoding_is_used(name, builds):
    assert native.configure_tokenizer_defaults(encoding=name) is None
    assert native.count_tokens(PROBE) == reference_count(builds, PROBE)
    assert native.count_tokens_batch([PROBE, "x"]) == [reference_count(builds, PROBE), 1]


@needs_oracle
def test_allowed_special_switch():
    text = "a<|endoftext|>b"
    assert native.count_tokens("<|endoftext|>") == 1
    native.configure_tokenizer_defaults(allowed_special="NONE")
    assert native.count_tokens("<|endoftext|>") == reference_count("cl100k_base", "<|endoftext|>", ordinary=True) > 1
    assert native.count_tokens(text) == reference_count("cl100k_base", text, ordinary=True)
    # Only the encoding changes here: the ordinary flag stays.
    native.configure_tokenizer_defaults(encoding="o200k_base")
    assert native.count_tokens(text) == reference_count("o200k_base", text, ordinary=True)
    native.configure_tokenizer_defaults(allowed_special="All")
    assert native.count_tokens(text) == 3
    native.configure_tokenizer_defaults(allowed_special="anything else")
    assert native.count_tokens("<|endoftext|>") == 1


@needs_oracle
def test_unsupported_name_is_refused_and_changes_nothing():
    native.configure_tokenizer_defaults(encoding="o200k_base")
    for name in ("O200K_BASE", "", " cl100k_base", "p50k_edit"):
        with pytest.raises(ValueError, match=f"^unsupported tiktoken encoding: {re.escape(name)}$"):
            native.configure_tokenizer_defaults(encoding=name, allowed_special="none")
        # Neither the encoding nor the special-token setting moved.
        assert native.count_tokens(PROBE) == reference_count("o200k_base", PROBE)
        assert native.count_tokens("<|endoftext|>") == 1


def test_unsupported_name_in_a_fresh_process():
    # Before anything was counted: the refusal must not leave a setting
    # behind that every later count (and every catalog) would trip over.
    out = run_fresh(
        """
        import velthorn._native as n
        try:
            n.configure_tokenizer_defaults(encoding="O200K_BASE")
        except ValueError as e:
            print(type(e).__name__, e)
        print(n.count_tokens("hello world"), n.count_tokens_batch([]))
        catalog = n.build_catalog_from_tools([{"name": "t", "description": "hello world"}])
        print(sorted({e["token_count"] for e in n.catalog_index_to_catalog_dict(catalog)["json"]}))
        """
    )
    assert out.splitlines() == ["ValueError unsupported tiktoken encoding: O200K_BASE", "2 []", "[19]"]


@needs_oracle
def test_count_json_tokens_counts_the_compact_sorted_text():
    value = {"b": [1, 2.5, None, True], "a": {"z": "ü", "y": "x\ny"}}
    text = json.dumps(value, separators=(",", ":"), sort_keys=True, ensure_ascii=False)
    assert native.count_json_tokens(value) == native.count_tokens(text) == reference_count("cl100k_base", text)
    assert native.count_json_tokens(1.0) == native.count_tokens("1.0")
    assert native.count_json_tokens("<|endoftext|>") == native.count_tokens('"<|endoftext|>"')


def test_batch_matches_single_counts():
    texts = ["a", "b c", "", "<|endoftext|>", "中文"]
    assert native.count_tokens_batch(texts) == [native.count_tokens(t) for t in texts]
    assert native.count_tokens_batch(("a", "b c")) == [1, 2]
    assert native.count_tokens_batch([]) == []


@pytest.mark.parametrize(
    "call",
    [
        lambda: native.count_tokens(1),
        lambda: native.count_tokens(b"bytes"),
        lambda: native.count_tokens_batch("ab"),
        lambda: native.count_tokens_batch(["a", 1]),
        lambda: native.count_tokens_batch(None),
        lambda: native.configure_tokenizer_defaults(encoding=1),
        lambda: native.configure_tokenizer_defaults(allowed_special=["all"]),
        lambda: native.truncate_description(None),
        lambda: native.truncate_description("text", max_tokens=None),
        lambda: native.truncate_description("text", max_tokens=1.5),
    ],
)
def test_type_errors(call):
    with pytest.raises(TypeError):
        call()


def test_negative_budget_overflows():
    with pytest.raises(OverflowError):
        native.truncate_description("text", max_tokens=-1)


def reference_truncate(text: str, max_tokens: int, encoding: str = "cl100k_base") -> str:
    """The truncation rule written out over the reference tokenizer."""
    count = lambda t: reference_count(encoding, t)  # noqa: E731
    if not text or count(text) <= max_tokens:
        return text
    ellipsis = count("...")
    if ellipsis >= max_tokens:
        return "..."
    budget = max_tokens - ellipsis
    low, high = 0, len(text)
    while low < high:
        mid = (low + high + 1) // 2
        if count(text[:mid]) <= budget:
            low = mid
        else:
            high = mid - 1
    prefix = text[:low]
    cut = prefix.rfind(" ")
    if cut > 0:
        prefix = prefix[:cut]
    return prefix + "..."


WORDS = "The quick brown fox jumps over the lazy dog near the riverbank at dawn " * 12
TRUNCATION_CASES = [
    ("", 60),
    ("short description", 60),
    (WORDS, 60),
    (WORDS, 10),
    (WORDS, 2),
    (WORDS, 1),
    (WORDS, 0),
    ("x" * 2000, 60),                        # no space: cut mid-word
    (" " + "y" * 500, 20),                   # the only space is at the start
    ("中文字符，没有空格的描述。" * 30, 15),  # multi-byte characters
    ("Résumé naïve café, déjà vu! " * 20, 25),
    ("tabs\tand\nnewlines stay\t" * 30, 12),
    ("emoji 😀👍🏽 mixed " * 40, 9),
]


@needs_oracle
@pytest.mark.parametrize("text, max_tokens", TRUNCATION_CASES)
def test_truncate_description(text, max_tokens):
    got = native.truncate_description(text, max_tokens=max_tokens)
    assert got == reference_truncate(text, max_tokens)
    if got != text:
        assert got.endswith("...") and not got.endswith(" ...")
        assert got == "..." or reference_count("cl100k_base", got[:-3]) <= max_tokens - 1


def test_truncate_default_budget():
    text = "word " * 200
    assert native.truncate_description(text) == native.truncate_description(text, 60)
    assert native.truncate_description("fits easily") == "fits easily"


@needs_oracle
def test_truncate_follows_the_configured_encoding():
    native.configure_tokenizer_defaults(encoding="r50k_base")
    assert native.truncate_description(WORDS, 10) == reference_truncate(WORDS, 10, "r50k_base")


@needs_oracle
def test_counting_while_reconfiguring():
    texts = [PROBE, "Ünïcödé 中文 😀 " * 20, "def f(x):\n    return x  # <|endofprompt|>\n", "1234567890" * 9]
    allowed = {t: {reference_count(e, t) for e in ENCODINGS} for t in texts}
    stop = time.monotonic() + 3.0
    errors: list[str] = []

    def count_loop(k: int) -> None:
        while time.monotonic() < stop:
            text = texts[k % len(texts)]
            got = native.count_tokens(text)
            if got not in allowed[text]:
                errors.append(f"{text!r}: {got}")
                return
            batch = native.count_tokens_batch(texts)
            if any(c not in allowed[t] for t, c in zip(texts, batch)):
                errors.append(f"batch {batch}")
                return
            k += 1

    def reconfigure_loop() -> None:
        names = ["o200k_base", "p50k_base", "gpt2", "no_such_encoding", "cl100k_base", "r50k_base"]
        k = 0
        while time.monotonic() < stop:
            try:
                native.configure_tokenizer_defaults(encoding=names[k % len(names)])
            except ValueError:
                assert names[k % len(names)] == "no_such_encoding"
            k += 1

    threads = [threading.Thread(target=count_loop, args=(k,)) for k in range(8)]
    threads.append(threading.Thread(target=reconfigure_loop))
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors


def _switching_encodings(stop_event: threading.Event) -> threading.Thread:
    def loop() -> None:
        k = 0
        while not stop_event.is_set():
            native.configure_tokenizer_defaults(encoding=("cl100k_base", "o200k_base")[k % 2])
            k += 1

    thread = threading.Thread(target=loop)
    thread.start()
    return thread


def test_one_call_counts_with_one_encoding():
    # A build counts thousands of files without the interpreter lock, and
    # truncation counts many prefixes: each call must keep the encoder it
    # started with, whatever another thread configures meanwhile.
    words = ["wörld!!", "  123456", "中文", "'S", "weather", "<|endoftext|>", "ünïcödé", "\n\n"]
    tools = [
        {
            "name": f"tool_{i}",
            "description": " ".join(words[(i + j) % len(words)] for j in range(40)),
            "input_schema": {
                "type": "object",
                "properties": {f"p{j}": {"type": "string", "description": words[j % len(words)] * 3} for j in range(6)},
                "required": ["p0"],
            },
        }
        for i in range(60)
    ]
    entries = native.anthropic_tools_to_catalog_entries(tools)["entries"]
    long_text = " ".join(words * 30)
    metadata_keys = ("schemas/decomposed/metadata.json", "schemas/full/metadata.json")

    def build():
        files = native.build_catalog_index(entries, [])["files"]
        return tuple(files[k] for k in metadata_keys)

    expected_builds, expected_cuts = set(), set()
    for encoding in ("cl100k_base", "o200k_base"):
        native.configure_tokenizer_defaults(encoding=encoding)
        expected_builds.add(build())
        expected_cuts.add(native.truncate_description(long_text, 50))
    assert len(expected_builds) == 2 and len(expected_cuts) == 2

    stop = threading.Event()
    thread = _switching_encodings(stop)
    try:
        builds = [build() for _ in range(30)]
        cuts = [native.truncate_description(long_text, 50) for _ in range(60)]
    finally:
        stop.set()
        thread.join()
    assert all(b in expected_builds for b in builds)
    assert all(c in expected_cuts for c in cuts)
