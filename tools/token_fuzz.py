#!/usr/bin/env python3
"""Long comparison of the module's token counts with tiktoken (outside CI).

Phase 1: every Unicode scalar value alone, doubled and in eleven contexts,
one code point per text (no batching), for every encoding.
Phase 2: seeded random strings over a pool of characters of every class the
split patterns distinguish, for every encoding, with special tokens
recognised and as ordinary text, until the time budget is spent.

Usage: PYTHONPATH=<build>/pkg python tools/token_fuzz.py [--seconds N] [--seed S] [--skip-scalars]
Exits 1 and prints the differing texts when a count differs.
"""

from __future__ import annotations

import argparse
import random
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))

import tiktoken_oracle  # noqa: E402
import velthorn._native as native  # noqa: E402

CONTEXTS = [("", ""), ("{c}", ""), ("a", "b"), ("A", "'s"), ("1", "2"), (" ", " "), (" ", "x"), ("\n", "\n"),
            ("x", "\r\n"), ("'", "'"), ("中", "ー"), ("\u0301", "Z")]

POOL = (
    list("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789")
    + list(" .,;:!?'\"-_/\\()[]{}<>|@#$%^&*+=~`\t\r\n\x0b\x0c")
    + ["  ", "   ", "\r\n", "'s", "'S", "'t", "'re", "'VE", "'m", "'ll", "'D", "'\u017f", "\u017f", "\u212a",
       "é", "É", "ß", "ǅ", "ǈ", "ʰ", "ˇ", "ー", "々", "中", "文", "한", "あ", "カ", "ع", "ש", "Ж", "ж", "Ω", "ω",
       "\u0301", "\u0903", "\u20dd", "\u0488", "٣", "५", "Ⅻ", "²", "½", "\u00a0", "\u1680", "\u2003", "\u3000",
       "\u2028", "\u2029", "\u0085", "\u202f", "\u205f", "😀", "👍🏽", "🇯🇵", "\u200d", "\ufeff", "\x00", "\x7f",
       "\uffff", "\U0010ffff", "<|endoftext|>", "<|endofprompt|>", "<|fim_prefix|>", "<|", "|>", "\U0001e030",
       "\U00011f00", "\U0001f6dc", "ꟊ", "\u1c89", "𞓐", "ǲ", "ᾈ", "123", "4567", "http://x.y/z", "a/b/c"]
    # Letters and marks of scripts whose characters merge from their first
    # two bytes, in the company of each other and of spaces.
    + list("აიერსლომნბქპჰ" "कखगतनमरसािीुेो्ं" "মরতনকািে্" "മലയാളംകതനരി്ു" "กขคงจนมยรวาิีเแ่้ั"
           "தமிழ்கநப" "తెలుగుకనమ" "ಕನ್ನಡಮರ" "абвгдеёжзийклмнопрстуфхцчшщъыьэюя" "αβγδεζηθικλμνξοπρστυφχψω")
)


def compare(encoding: str, texts: list[str], ordinary: bool) -> list[tuple[str, int, int]]:
    native.configure_tokenizer_defaults(encoding=encoding, allowed_special="none" if ordinary else "all")
    enc = tiktoken_oracle.get_encoding(encoding)
    ours = native.count_tokens_batch(texts)
    wrong = []
    for text, got in zip(texts, ours):
        want = len(enc.encode_ordinary(text)) if ordinary else len(enc.encode(text, allowed_special="all"))
        if got != want:
            wrong.append((text, got, want))
    return wrong


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=600)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--skip-scalars", action="store_true")
    args = parser.parse_args()
    failures = 0
    checked = 0
    if not args.skip_scalars:
        scalars = [chr(c) for c in range(0x110000) if not 0xD800 <= c <= 0xDFFF]
        for encoding in tiktoken_oracle.ENCODINGS:
            for before, after in CONTEXTS:
                texts = [before.replace("{c}", ch) + ch + after for ch in scalars]
                wrong = compare(encoding, texts, False)
                checked += len(texts)
                failures += len(wrong)
                for item in wrong[:5]:
                    print("DIFF", encoding, repr(item))
            print(f"scalars done for {encoding}: {checked} texts, {failures} differences", flush=True)
    rng = random.Random(args.seed)
    stop = time.monotonic() + args.seconds
    rounds = 0
    while time.monotonic() < stop:
        texts = ["".join(rng.choice(POOL) for _ in range(rng.randint(1, 60))) for _ in range(2000)]
        for encoding in tiktoken_oracle.ENCODINGS:
            for ordinary in (False, True):
                wrong = compare(encoding, texts, ordinary)
                checked += len(texts)
                failures += len(wrong)
                for item in wrong[:5]:
                    print("DIFF", encoding, ordinary, repr(item))
        rounds += 1
    print(f"random: {rounds * 2000} strings x 4 encodings x 2 modes; total {checked} texts, {failures} differences")
    native.configure_tokenizer_defaults(encoding="cl100k_base", allowed_special="all")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
