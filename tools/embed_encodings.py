#!/usr/bin/env python3
"""Build-time generator of the embedded token tables.

For every supported encoding it finds the published rank file, checks its
SHA-256, and writes a ready-to-use lookup table (``<name>.bin``) plus one
assembler file (``encodings.S``) that pulls the tables into the module with
``.incbin``. Building an encoder at run time then only points at the table.

Where a rank file comes from, first match wins:
  1. the directory given by --encodings-dir / $VELTHORN_ENCODINGS_DIR, file
     named ``<name>.tiktoken``;
  2. tiktoken's download cache ($TIKTOKEN_CACHE_DIR, else $DATA_GYM_CACHE_DIR,
     else <tempdir>/data-gym-cache), file named by the SHA-1 of its URL;
  3. the published URL.

Table layout (little-endian), see native/core/tokenizer/rank_table.hpp:
  header  : 8 x u32  magic, version, n_tokens, 0, n_slots, pool_size,
                     triple_bits, 0
  pairs   : 65536 x {u32 rank, u32 bucket}  for every two-byte string
                         (index b0 | b1 << 8): its rank, 0xFFFFFFFF where it
                         is no token; and the bucket of the other tokens
                         that start with it (a single byte b0: b1 = 0):
                         first slot << 5 | bits, the bucket holding 2**bits
                         home slots, then its overflow and one empty slot;
                         0 when no token starts so
  joins   : 65536 bits  bit (b0 | b1 << 8) set when the bytes b0 b1 occur
                         next to each other inside some token; where they do
                         not, no token can span that spot, so merging never
                         crosses it and a piece splits there
  triples : 2**triple_bits bits  one bit per hashed three-byte string that
                         occurs inside some token (b0 | b1 << 8 | b2 << 16);
                         with it a spot between two bytes is also found
                         uncrossable when neither three-byte string around it
                         occurs in a token and the two bytes are no token
  units   : 65536 bits  bit c set when the character U+c (two or three UTF-8
                         bytes) may enter merging as one part instead of
                         its bytes, subject to the neighbour masks below:
                         its bytes alone merge into one token, every token
                         holding it and more ranks after the merges that
                         build it, and no token starts with its last two
                         bytes followed by more
  before  : 256 + 1024 masks of 256 bits  for a lead byte (index the byte)
                         and for the first two bytes of a three-byte
                         character (index 256 + (lead & 15) << 6 | (second
                         & 63)): the bytes x such that some token ends with x
                         followed by them; such a neighbour before the
                         character makes it merge byte by byte
  after   : 64 masks of 256 bits  for a continuation byte (index byte & 63):
                         the bytes y such that some token starts with it
                         followed by y
  reach   : 1280 + 64 x u32  for the same indexes as before and after: bit
                         m (1..31) set when such a token holds m bytes
                         before (after) them, bit 0 when one holds more; a
                         neighbour the masks flag is checked against the
                         tokens of those lengths
  leads   : 65536 x u8  for a lead byte b0 followed by a continuation
                         byte b1, or two different ASCII bytes (index b0 |
                         b1 << 8): 0, or 1 + the index of a pair of masks
                         below, when the two-byte token b0 b1 may enter
                         merging as one part: no token that ranks before it
                         ends with b0 or with b0 b1, or starts with b1 or
                         with b0 b1, unless the byte beside them in the text
                         is one its masks name
  lead masks : 255 x (2 masks of 256 bits)  the bytes x that, just before
                         b0 (first mask) or just after b1 (second), could
                         join them in such an earlier token
  chars   : u32 count, 12 bytes of padding, 65536 x u16, count x (2 masks
                         of 256 bits)  for a three-byte character U+c whose
                         first two bytes entered merging as one part (see
                         leads): 0, or 1 + the index of a pair of masks,
                         when its last byte then joins them before anything
                         else: no token that ranks before the character ends
                         with its first two bytes or with all three, or
                         starts with its last byte or with all three, unless
                         the byte beside the character in the text is one
                         its masks name (first mask: the byte before it;
                         second: the byte after it)
  slots   : n_slots x {u64 key, u32 rank, u32 pool_offset}  the buckets, one
                         after another
  pool    : token bytes of tokens longer than 7 bytes
  filters : n_slots bytes  for each bucket, from the byte of its first slot:
                         8 bits per home slot, one set per hashed key of its
                         tokens; a clear bit proves absence without a scan
A key packs a token of at most 7 bytes exactly (bytes in the low 56 bits,
length in the top byte); longer tokens use a 56-bit hash with the length in
the top byte and are confirmed against the pool. Within a bucket, slots are
sorted by home slot (linear probing laid out in home order), so a lookup
stops as soon as it meets an empty slot or one whose home lies past its own.
Buckets keep the tokens of one script close together: a text looks up a
few small regions of the table, not all of it.
"""

from __future__ import annotations

import argparse
import array
import base64
import hashlib
import os
import struct
import sys
import tempfile
import urllib.request
from pathlib import Path

# Published rank files: address and SHA-256.
ENCODINGS = {
    "r50k_base": (
        "https://openaipublic.blob.core.windows.net/encodings/r50k_base.tiktoken",
        "306cd27f03c1a714eca7108e03d66b7dc042abe8c258b44c199a7ed9838dd930",
    ),
    "p50k_base": (
        "https://openaipublic.blob.core.windows.net/encodings/p50k_base.tiktoken",
        "94b5ca7dff4d00767bc256fdd1b27e5b17361d7b8a5f968547f9f23eb70d2069",
    ),
    "cl100k_base": (
        "https://openaipublic.blob.core.windows.net/encodings/cl100k_base.tiktoken",
        "223921b76ee99bde995b7ff738513eef100fb51d18c93597a113bcffe865b2a7",
    ),
    "o200k_base": (
        "https://openaipublic.blob.core.windows.net/encodings/o200k_base.tiktoken",
        "446a9538cb6c348e3516120d7c08b09f57c36495e2acfffe59a5bf8b0cfb1a2d",
    ),
}

# What the module needs besides the table: the split pattern, the number of
# entries of the published rank file and the special tokens. Written into
# encodings.inc, the module's only list of encodings.
ENCODING_TRAITS = {
    "r50k_base": ("R50k", 50256, ["<|endoftext|>"]),
    "p50k_base": ("R50k", 50280, ["<|endoftext|>"]),
    "cl100k_base": (
        "Cl100k", 100256, ["<|endoftext|>", "<|fim_prefix|>", "<|fim_middle|>", "<|fim_suffix|>", "<|endofprompt|>"]
    ),
    "o200k_base": ("O200k", 199998, ["<|endoftext|>", "<|endofprompt|>"]),
}


def encoding_list() -> str:
    """One VELTHORN_ENCODING(name, pattern, rank count, specials...) line per
    embedded encoding, for the module to expand."""
    lines = ["// Generated by tools/embed_encodings.py: the embedded encodings.\n"]
    for name in ENCODINGS:
        pattern, count, specials = ENCODING_TRAITS[name]
        quoted = ", ".join(f'"{s}"' for s in specials)
        lines.append(f"VELTHORN_ENCODING({name}, {pattern}, {count}, {quoted})\n")
    return "".join(lines)


MAGIC = 0x4B4F5456  # "VTOK"
VERSION = 10
MASK64 = (1 << 64) - 1
MASK56 = (1 << 56) - 1
HOME_MUL = 0x9E3779B97F4A7C15
HASH_MUL = 0xFF51AFD7ED558CCD
FILTER_MUL = 0xC4CEB9FE1A85EC53
TRIPLE_MUL = 0xD6E8FEB86659FD93


class BuildError(Exception):
    pass


def long_hash(data: bytes) -> int:
    """Hash of a token longer than 7 bytes; mirrored by RankTable::long_key() in the module."""
    h = (len(data) * HOME_MUL) & MASK64
    for off in range(0, len(data), 8):
        chunk = data[off:off + 8]
        word = int.from_bytes(chunk.ljust(8, b"\0"), "little")
        h = ((h ^ word) * HASH_MUL) & MASK64
        h ^= h >> 29
    return h


def token_key(data: bytes) -> int:
    n = len(data)
    if n <= 7:
        return int.from_bytes(data, "little") | (n << 56)
    return (long_hash(data) & MASK56) | (n << 56)


def cache_dir() -> Path:
    if os.environ.get("TIKTOKEN_CACHE_DIR"):
        return Path(os.environ["TIKTOKEN_CACHE_DIR"])
    if os.environ.get("DATA_GYM_CACHE_DIR"):
        return Path(os.environ["DATA_GYM_CACHE_DIR"])
    return Path(tempfile.gettempdir()) / "data-gym-cache"


def read_local(name: str, encodings_dir: str) -> bytes | None:
    """The checked rank file of `name` from the directory or tiktoken's cache,
    or None."""
    url, sha = ENCODINGS[name]
    candidates = []
    if encodings_dir:
        candidates.append(Path(encodings_dir) / f"{name}.tiktoken")
    candidates.append(cache_dir() / hashlib.sha1(url.encode()).hexdigest())
    for path in candidates:
        if path.is_file():
            data = path.read_bytes()
            if hashlib.sha256(data).hexdigest() != sha:
                raise BuildError(f"{path}: SHA-256 mismatch for {name} (expected {sha})")
            return data
    return None


def download(name: str) -> bytes:
    url, sha = ENCODINGS[name]
    with urllib.request.urlopen(url, timeout=60) as response:
        data = response.read()
    if hashlib.sha256(data).hexdigest() != sha:
        raise BuildError(f"{url}: SHA-256 mismatch for {name} (expected {sha})")
    return data


def missing_message(missing: list[str], encodings_dir: str, failure: Exception) -> str:
    """One message naming every missing file and the three ways to provide
    them: a user who meets it has to act before anything can be built."""
    files = [f"{name}.tiktoken" for name in missing]
    listed = files[0] if len(files) == 1 else ", ".join(files[:-1]) + " and " + files[-1]
    where = (f"currently {encodings_dir}, which lacks them" if encodings_dir else "currently not set")
    reason = getattr(failure, "reason", failure)
    lines = [
        f"error: cannot build the token tables: the rank file{'s' if len(files) > 1 else ''} {listed} "
        f"{'were' if len(files) > 1 else 'was'} not found and could not be downloaded ({reason}).",
        "Provide them in one of three ways, then run the command again:",
        f"  1. VELTHORN_ENCODINGS_DIR: a directory holding the files under these names ({where}).",
        "     The project's commands use a folder ../shared/encodings beside the repository on their own.",
        f"  2. tiktoken's cache ({cache_dir()}; $TIKTOKEN_CACHE_DIR moves it): tiktoken stores the files",
        "     there once it has loaded each encoding with network access, for example with",
        f"     python -c \"import tiktoken; [tiktoken.get_encoding(n) for n in {missing!r}]\"",
        f"  3. network: let the build reach {ENCODINGS[missing[0]][0].rsplit('/', 1)[0]}/ and it downloads them.",
        "Whichever way they come, their SHA-256 is checked.",
    ]
    return "\n".join(lines)


def obtain(names: list[str], encodings_dir: str) -> dict[str, bytes]:
    """The checked rank files of `names`: from the directory or tiktoken's
    cache, else downloaded. All missing files are reported together."""
    found: dict[str, bytes] = {}
    missing = []
    for name in names:
        data = read_local(name, encodings_dir)
        if data is None:
            missing.append(name)
        else:
            found[name] = data
    failure = None
    for name in missing:
        try:
            found[name] = download(name)
        except OSError as exc:
            # Every file comes from the same host: one failure answers for all.
            failure = exc
            break
    still_missing = [name for name in missing if name not in found]
    if still_missing:
        raise BuildError(missing_message(still_missing, encodings_dir, failure))
    return found


MAX_RANK = 1 << 23


def parse_ranks(name: str, data: bytes) -> list[tuple[bytes, int]]:
    tokens = []
    for lineno, line in enumerate(data.splitlines(), 1):
        if not line:
            continue
        try:
            text, rank = line.split()
            tokens.append((base64.b64decode(text, validate=True), int(rank)))
        except Exception as exc:  # noqa: BLE001
            raise BuildError(f"{name}.tiktoken line {lineno}: malformed ({exc})") from exc
        # The short merge packs a rank and an 8-bit offset into one positive
        # 32-bit number (bpe.cpp).
        if not 0 <= tokens[-1][1] < MAX_RANK:
            raise BuildError(f"{name}.tiktoken line {lineno}: rank {tokens[-1][1]} out of range")
    return tokens


def bucket_of(data: bytes) -> int:
    """The bucket of a token: its first two bytes (its only byte, for one)."""
    return data[0] | (data[1] << 8 if len(data) > 1 else 0)


def build_table(name: str, tokens: list[tuple[bytes, int]]) -> bytes:
    n = len(tokens)
    seen = set()
    buckets: dict[int, list[tuple[bytes, int]]] = {}
    for data, rank in tokens:
        if not data or len(data) > 255:
            raise BuildError(f"{name}: token of unsupported length {len(data)}")
        if data in seen:
            raise BuildError(f"{name}: duplicate token {data!r}")
        seen.add(data)
        if len(data) != 2:  # two-byte tokens are in the pairs section
            buckets.setdefault(bucket_of(data), []).append((data, rank))
    # Each bucket is a table of its own (linear probing without wrap-around,
    # slots in home order, the overflow of its last clusters past its home
    # slots, then one empty slot), laid out one after another, and the pool
    # holds the long tokens' bytes in the same order, so that the tokens a
    # text in one script looks up lie close together.
    pool = bytearray()
    slots = bytearray()
    filters = bytearray()
    bucket_words = [0] * 65536
    for bucket in sorted(buckets):
        members = buckets[bucket]
        bits = 1
        while (1 << bits) * 0.78 < len(members):
            bits += 1
        shift = 64 - bits
        entries = []
        for data, rank in members:
            key = token_key(data)
            offset = 0
            if len(data) > 7:
                offset = len(pool)
                pool += data
            entries.append((((key * HOME_MUL) & MASK64) >> shift, key, rank, offset))
        entries.sort()
        start = len(slots) // 16
        if start >= 1 << 27:
            raise BuildError(f"{name}: too many tokens")
        region = bytearray(16 * (1 << bits))
        nxt = 0
        for home, key, rank, offset in entries:
            pos = max(home, nxt)
            nxt = pos + 1
            if 16 * pos >= len(region):
                region += bytes(16)
            struct.pack_into("<QII", region, 16 * pos, key, rank, offset)
        slots += region + bytes(16)  # the empty slot that ends every scan
        bucket_words[bucket] = start << 5 | bits
        # The bucket's absence filter: 8 bits per home slot, from the byte of
        # its first slot on.
        filters += bytes(len(slots) // 16 - len(filters))
        for _, key, _, _ in entries:
            bit = ((key * FILTER_MUL) & MASK64) >> (64 - bits - 3)
            filters[start + (bit >> 3)] |= 1 << (bit & 7)
    n_slots = len(slots) // 16
    pairs = array.array("I", [0xFFFFFFFF, 0]) * 65536
    for data, rank in tokens:
        if len(data) == 2:
            pairs[2 * (data[0] | data[1] << 8)] = rank
    for bucket, word in enumerate(bucket_words):
        pairs[2 * bucket + 1] = word
    if sys.byteorder != "little":
        pairs.byteswap()
    joins = bytearray(65536 // 8)
    for data, _ in tokens:
        for a, b in zip(data, data[1:]):
            index = a | b << 8
            joins[index >> 3] |= 1 << (index & 7)
    seen_triples = set()
    for data, _ in tokens:
        for i in range(len(data) - 2):
            seen_triples.add(data[i] | data[i + 1] << 8 | data[i + 2] << 16)
    triple_bits = 10
    while (1 << triple_bits) < 32 * len(seen_triples):
        triple_bits += 1
    triples = bytearray((1 << triple_bits) // 8)
    for value in seen_triples:
        bit = ((value * TRIPLE_MUL) & MASK64) >> (64 - triple_bits)
        triples[bit >> 3] |= 1 << (bit & 7)
    around = neighbours(tokens)
    header = struct.pack("<8I", MAGIC, VERSION, n, 0, n_slots, len(pool), triple_bits, 0)
    return (header + pairs.tobytes() + bytes(joins) + bytes(triples) + build_units(tokens)
            + build_lead_pairs(tokens, around) + build_char_rules(tokens, around)
            + bytes(slots) + bytes(pool) + bytes(filters))


def utf8_length(lead: int) -> int:
    """Bytes of the character that `lead` starts (0 for a continuation byte)."""
    if lead < 0x80:
        return 1
    if lead < 0xC0:
        return 0
    return 2 if lead < 0xE0 else 3 if lead < 0xF0 else 4


def merge_alone(data: bytes, ranks: dict[bytes, int]) -> tuple[int, int]:
    """Parts left and highest rank used when `data` alone is merged."""
    parts = [data[i:i + 1] for i in range(len(data))]
    highest = -1
    while len(parts) > 1:
        best = None
        for i in range(len(parts) - 1):
            rank = ranks.get(parts[i] + parts[i + 1])
            if rank is not None and (best is None or rank < best[0]):
                best = (rank, i)
        if best is None:
            break
        rank, i = best
        highest = max(highest, rank)
        parts[i:i + 2] = [parts[i] + parts[i + 1]]
    return len(parts), highest


def length_bit(m: int) -> int:
    """The reach bit of m bytes (see the layout above)."""
    return 1 << m if m < 32 else 1


def build_units(tokens: list[tuple[bytes, int]]) -> bytes:
    """The units, before, after and reach sections (see the layout above).

    A character c whose bytes are merged before anything around it can
    enter merging whole: merging never joins part of its bytes with a
    neighbour when no token is some bytes before c followed by a proper
    start of c, and none is a proper end of c followed by some bytes after
    it (so no pair across its edges is a token until c is whole); and when
    every token holding c and more ranks after each merge inside c, no merge
    across its edges can come before c is whole. Then merging c first
    changes nothing. The masks name the neighbour bytes next to c of such
    tokens; the module checks a flagged neighbour against the tokens
    themselves, up to the reach."""
    ranks = dict(tokens)
    before = [0] * (256 + 1024)
    after = [0] * 64
    before_reach = [0] * (256 + 1024)
    after_reach = [0] * 64
    starts_two = set()  # two continuation bytes that start a longer token
    holding = {}  # two- or three-byte string -> lowest rank of a longer token holding it
    for data, rank in tokens:
        n = len(data)
        for k in (1, 2):
            if n > k:
                tail = data[n - k:]
                if utf8_length(tail[0]) in ((2, 3) if k == 1 else (3,)) and all(utf8_length(b) == 0 for b in tail[1:]):
                    index = tail[0] if k == 1 else 256 + ((tail[0] & 15) << 6 | (tail[1] & 63))
                    before[index] |= 1 << data[n - k - 1]
                    before_reach[index] |= length_bit(n - k)
        if n > 1 and utf8_length(data[0]) == 0:
            after[data[0] & 63] |= 1 << data[1]
            after_reach[data[0] & 63] |= length_bit(n - 1)
            if n > 2 and utf8_length(data[1]) == 0:
                starts_two.add(data[:2])
        for width in (2, 3):
            if n > width:
                for i in range(n - width + 1):
                    piece = data[i:i + width]
                    if rank < holding.get(piece, 1 << 32):
                        holding[piece] = rank
    units = bytearray(65536 // 8)
    for cp in range(0x80, 0x10000):
        if 0xD800 <= cp <= 0xDFFF:
            continue
        c = chr(cp).encode()
        parts, highest = merge_alone(c, ranks)
        if parts != 1 or holding.get(c, 1 << 32) <= highest:
            continue
        if len(c) == 3 and c[1:] in starts_two:
            continue
        units[cp >> 3] |= 1 << (cp & 7)
    masks = b"".join(m.to_bytes(32, "little") for m in before + after)
    reach = array.array("I", before_reach + after_reach)
    if sys.byteorder != "little":
        reach.byteswap()
    return bytes(units) + masks + reach.tobytes()


LEAD_MASKS = 255


def neighbours(tokens: list[tuple[bytes, int]]) -> tuple[dict, dict]:
    """For every end (start) of one to three bytes of a longer token: the
    (rank, byte just before (after) it) of each such token."""
    ends: dict[bytes, list[tuple[int, int]]] = {}
    starts: dict[bytes, list[tuple[int, int]]] = {}
    for data, rank in tokens:
        for k in (1, 2, 3):
            if len(data) > k:
                ends.setdefault(data[-k:], []).append((rank, data[-k - 1]))
                starts.setdefault(data[:k], []).append((rank, data[k]))
    return ends, starts


def earlier_neighbours(index: dict, keys: tuple[bytes, ...], rank: int) -> int:
    """The mask of bytes next to any of `keys` in tokens ranked before `rank`."""
    mask = 0
    for key in keys:
        for other_rank, x in index.get(key, ()):
            if other_rank < rank:
                mask |= 1 << x
    return mask


def number_mask_pairs(groups: dict[tuple[int, int], list[int]], index) -> bytes:
    """Numbers the mask pairs of `groups` from 1, writes each member's
    number into `index`, and returns the pairs (the mask of bytes before,
    then of bytes after, 32 bytes each) in that order."""
    masks = bytearray()
    for number, ((left, right), members) in enumerate(groups.items(), 1):
        masks += left.to_bytes(32, "little") + right.to_bytes(32, "little")
        for member in members:
            index[member] = number
    return bytes(masks)


def build_lead_pairs(tokens: list[tuple[bytes, int]], around: tuple[dict, dict]) -> bytes:
    """The leads and lead masks sections (see the layout above).

    The two bytes a b of a token that starts a character (a lead byte, then
    a continuation byte), or of a token of two different ASCII bytes, can be
    merged before anything else when, while
    they are still apart, nothing else can join either of them first, and
    once joined nothing ranked before them can join them to a neighbour:
    every token that ranks before a b and ends with a or with a b, or starts
    with b or with a b, needs a neighbour byte the masks name. Then merging
    a b first changes no merge of lower rank, and the merges of higher rank
    come after it either way. Where more combinations of masks occur than
    fit, the rarest lead pairs are left out, and the ASCII pairs get the
    room left, lowest ranks (the most frequent pairs) first; the pairs left
    out merge byte by byte."""
    ends, starts = around
    combos: dict[tuple[int, int], list[int]] = {}
    ascii_pairs = []
    for data, rank in tokens:
        if len(data) != 2:
            continue
        left = earlier_neighbours(ends, (data[:1], data), rank)
        right = earlier_neighbours(starts, (data[1:], data), rank)
        if 0xC2 <= data[0] <= 0xF4 and utf8_length(data[1]) == 0:
            combos.setdefault((left, right), []).append(data[0] | data[1] << 8)
        elif data[0] < 0x80 and data[1] < 0x80 and data[0] != data[1]:
            ascii_pairs.append((rank, left, right, data[0] | data[1] << 8))
    kept = dict(sorted(combos.items(), key=lambda item: -len(item[1]))[:LEAD_MASKS])
    for rank, left, right, index in sorted(ascii_pairs):
        if (left, right) in kept or len(kept) < LEAD_MASKS:
            kept.setdefault((left, right), []).append(index)
    leads = bytearray(65536)
    masks = number_mask_pairs(kept, leads)
    return bytes(leads) + masks.ljust(64 * LEAD_MASKS, b"\0")


def build_char_rules(tokens: list[tuple[bytes, int]], around: tuple[dict, dict]) -> bytes:
    """The chars section (see the layout above).

    Once the first two bytes a b of a character a b d are one part, the
    part and d join before anything else under the same reasoning as lead
    pairs: no token ranked before a b d ends with a b or a b d, or starts
    with d or a b d, except next to the bytes the masks name."""
    ranks = dict(tokens)
    ends, starts = around
    combos: dict[tuple[int, int], list[int]] = {}
    for cp in range(0x800, 0x10000):
        if 0xD800 <= cp <= 0xDFFF:
            continue
        c = chr(cp).encode()
        rank = ranks.get(c)
        if rank is None or c[:2] not in ranks:
            continue
        left = earlier_neighbours(ends, (c[:2], c), rank)
        right = earlier_neighbours(starts, (c[2:], c), rank)
        combos.setdefault((left, right), []).append(cp)
    index = array.array("H", [0]) * 65536
    masks = number_mask_pairs(combos, index)
    if sys.byteorder != "little":
        index.byteswap()
    return struct.pack("<I12x", len(combos)) + index.tobytes() + bytes(masks)


ASM_TEMPLATE = """\
/* Generated by tools/embed_encodings.py: the token tables of the module. */
    .section .rodata.velthorn_tokens,"a"
{entries}
    .section .note.GNU-stack,"",@progbits
"""

ASM_ENTRY = """\
    .balign 64
    .globl velthorn_table_{name}
    .hidden velthorn_table_{name}
velthorn_table_{name}:
    .incbin "{path}"
    .globl velthorn_table_{name}_end
    .hidden velthorn_table_{name}_end
velthorn_table_{name}_end:
"""


def write_if_changed(path: Path, data: bytes) -> None:
    if path.is_file() and path.read_bytes() == data:
        return
    tmp = path.with_suffix(path.suffix + ".tmp")
    tmp.write_bytes(data)
    tmp.replace(path)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out-dir", required=True)
    parser.add_argument("--encodings-dir", default="")
    args = parser.parse_args()
    out = Path(args.out_dir)
    out.mkdir(parents=True, exist_ok=True)
    encodings_dir = args.encodings_dir or os.environ.get("VELTHORN_ENCODINGS_DIR", "")
    script_sha = hashlib.sha256(Path(__file__).read_bytes()).hexdigest()
    entries = []
    # The table depends only on the (checked) rank file and this script.
    stale = [name for name in ENCODINGS
             if not ((out / f"{name}.bin").is_file() and (out / f"{name}.stamp").is_file()
                     and (out / f"{name}.stamp").read_text() == script_sha)]
    try:
        rank_files = obtain(stale, encodings_dir)
        for name in ENCODINGS:
            target = out / f"{name}.bin"
            if name in rank_files:
                write_if_changed(target, build_table(name, parse_ranks(name, rank_files.pop(name))))
                (out / f"{name}.stamp").write_text(script_sha)
            entries.append(ASM_ENTRY.format(name=name, path=target.resolve().as_posix()))
    except BuildError as exc:
        message = str(exc)
        print(message if message.startswith("error:") else f"error: {message}", file=sys.stderr)
        return 1
    write_if_changed(out / "encodings.S", ASM_TEMPLATE.format(entries="".join(entries)).encode())
    write_if_changed(out / "encodings.inc", encoding_list().encode())
    return 0


if __name__ == "__main__":
    sys.exit(main())
