"""Other token counters measured beside the module, each loaded from the
same published rank files. A peer that is not installed is skipped with a
note (they are optional: pip install ".[bench]"; nanotok builds from
source: bench/peers/install_nanotok.sh).

Every peer is a function text -> token count, ordinary text (special-token
texts are not recognised), and a note on how it was measured. A peer with
a call of its own for a list of texts has it as `batch` (texts -> counts).
"""

from __future__ import annotations

import base64
import json
import os
import pathlib
import sys

REPO = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "tests"))
import tiktoken_oracle  # noqa: E402

CACHE = REPO / "build" / "bench-peers"


def _byte_chars() -> dict[int, str]:
    """The printable stand-in of every byte used by byte-level BPE files."""
    keep = list(range(ord("!"), ord("~") + 1)) + list(range(0xA1, 0xAD)) + list(range(0xAE, 0x100))
    chars = {b: chr(b) for b in keep}
    extra = 0
    for b in range(256):
        if b not in chars:
            chars[b] = chr(256 + extra)
            extra += 1
    return chars


def _ranks(path: pathlib.Path) -> dict[bytes, int]:
    ranks = {}
    for line in path.read_bytes().splitlines():
        if line:
            token, rank = line.split()
            ranks[base64.b64decode(token)] = int(rank)
    return ranks


def tokenizer_json(encoding: str) -> pathlib.Path:
    """A byte-level BPE tokenizer.json equivalent to the encoding (vocabulary,
    merges from every split of each token into two lower tokens, split
    pattern), written once into the benchmark cache."""
    out = CACHE / f"{encoding}.tokenizer.json"
    if out.is_file():
        return out
    tiktoken_oracle.get_encoding(encoding)  # checks the rank files are there
    enc = tiktoken_oracle.get_encoding(encoding)
    ranks = _ranks(tiktoken_oracle.encodings_dir() / f"{encoding}.tiktoken")
    chars = _byte_chars()

    def text(token: bytes) -> str:
        return "".join(chars[b] for b in token)

    merges = []
    for token, rank in ranks.items():
        for i in range(1, len(token)):
            left, right = token[:i], token[i:]
            if left in ranks and right in ranks:
                merges.append((rank, ranks[left], ranks[right], text(left), text(right)))
    merges.sort()
    added = [{"id": rank, "content": special, "single_word": False, "lstrip": False, "rstrip": False,
              "normalized": False, "special": True}
             for special, rank in sorted(enc._special_tokens.items(), key=lambda kv: kv[1])]
    doc = {
        "version": "1.0", "truncation": None, "padding": None, "added_tokens": added, "normalizer": None,
        "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
            {"type": "Split", "pattern": {"Regex": enc._pat_str}, "behavior": "Isolated", "invert": False},
            {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": True, "use_regex": False}]},
        "post_processor": None,
        "decoder": {"type": "ByteLevel", "add_prefix_space": True, "trim_offsets": True, "use_regex": True},
        "model": {"type": "BPE", "dropout": None, "unk_token": None, "continuing_subword_prefix": "",
                  "end_of_word_suffix": "", "fuse_unk": False, "byte_fallback": False, "ignore_merges": False,
                  "vocab": {text(t): r for t, r in ranks.items()},
                  "merges": [f"{left} {right}" for *_, left, right in merges]},
    }
    CACHE.mkdir(parents=True, exist_ok=True)
    tmp = out.with_suffix(".tmp")
    tmp.write_text(json.dumps(doc, ensure_ascii=False))
    tmp.replace(out)
    return out


def tiktoken_peer(encoding):
    enc = tiktoken_oracle.get_encoding(encoding)

    def count(text):
        return len(enc.encode_ordinary(text))

    # Its batch call hands each text to a thread pool, slower than a loop
    # for short texts.
    count.batch = lambda texts: [len(enc.encode_ordinary(text)) for text in texts]
    return count


def tokie_peer(encoding):
    import tokie

    tok = tokie.Tokenizer.from_json(str(tokenizer_json(encoding)))

    def count(text):
        return tok.count_tokens(text)

    count.batch = tok.count_tokens_batch
    return count


def nanotok_peer(encoding):
    """nanotok keeps a cache of encoded pieces across calls; it is emptied
    before every call so that each round counts afresh, as the module does.
    The time of emptying it is measured on its own (`overhead`) and taken
    off."""
    rank_dir = CACHE / "nanotok"
    rank_dir.mkdir(parents=True, exist_ok=True)
    link = rank_dir / f"{encoding}.tiktoken"
    if not link.exists():
        link.symlink_to(tiktoken_oracle.encodings_dir() / f"{encoding}.tiktoken")
    os.environ["NANOTOK_CACHE"] = str(rank_dir)
    import nanotok

    tok = nanotok.Tokenizer.from_tiktoken(encoding)

    def count(text):
        tok.clear_cache()
        return len(tok.encode(text, allowed_special=set()))

    count.overhead = tok.clear_cache
    return count


PEERS = {"tiktoken": tiktoken_peer, "tokie": tokie_peer, "nanotok": nanotok_peer}


def load(encoding):
    """name -> count function for every peer that loads, and notes on the
    ones that do not."""
    peers, notes = {}, []
    for name, make in PEERS.items():
        try:
            peers[name] = make(encoding)
        except Exception as exc:  # noqa: BLE001 - a missing peer is only a note
            notes.append(f"{name} skipped for {encoding}: {type(exc).__name__}: {exc}")
    return peers, notes
