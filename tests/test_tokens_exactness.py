"""Token counts equal the reference tokenizer's for every supported encoding.

Each test builds a family of texts aimed at one part of the split patterns
or the merging, and compares the module's counts with tiktoken fed the same
rank files, with special tokens recognised and (where they matter) with
special-token texts taken as ordinary text.
"""

from __future__ import annotations

import itertools
import json
import random

import pytest

import tiktoken_oracle
import translation_texts
import velthorn._native as native
from tokens_support import (CORPUS_MISSING, ENCODINGS, assert_counts_match, compact_json, configure, corpus_texts,
                            needs_oracle)

pytestmark = needs_oracle


@pytest.mark.parametrize("encoding", ENCODINGS)
@pytest.mark.parametrize("kind", ["descriptions", "questions", "tool_json"])
def test_corpus(encoding, kind):
    texts = corpus_texts()
    if not texts:
        pytest.skip(CORPUS_MISSING)
    assert_counts_match(encoding, texts[kind])


@pytest.mark.parametrize("encoding", ENCODINGS)
@pytest.mark.parametrize("ordinary", [False, True])
def test_real_text_in_many_languages(encoding, ordinary):
    # Each language's translations as one long text (its words recur, as in
    # any real text) and message by message.
    texts = translation_texts.translations()
    if not texts:
        pytest.skip("no installed package ships translations (pip install django)")
    whole = [*texts.values(), translation_texts.english()]
    messages = [m for text in whole for m in text.split("\n")]
    assert_counts_match(encoding, whole + messages, ordinary)


@pytest.mark.parametrize("encoding", ENCODINGS)
def test_long_words_differing_in_one_character(encoding):
    # Counts of words met earlier in a text are reused; words of the same
    # length that differ in a single character, anywhere, must not be taken
    # for one another.
    rng = random.Random(11)
    letters = "абвгдежзиклмнопрстуфхцчшщыэюяกขคงจฉชซญดตถทนบปผพฟภมยรลวศสหอะาิีึืุูเแโใไ่้์αβγδεζηθικλμνξοπρστυφχψω"
    texts = []
    for length in (6, 9, 12, 20, 40, 90, 130):
        base = "".join(rng.choice(letters) for _ in range(length))
        variants = [base]
        for at in sorted({0, 1, length // 2, length - 2, length - 1}):
            for _ in range(3):
                variants.append(base[:at] + rng.choice(letters) + base[at + 1:])
        words = [rng.choice(variants) for _ in range(200)]
        texts.append(" ".join(words))
        texts += variants
    assert_counts_match(encoding, texts)


# Every Unicode scalar value, in runs of consecutive code points and between
# letters, digits, spaces and newlines (batched: one text per block).
SCALARS = [c for c in range(0x110000) if not 0xD800 <= c <= 0xDFFF]
CONTEXTS = [("", ""), ("a", "b"), ("1", "2"), (" ", " "), ("\n", "\n")]


@pytest.mark.parametrize("encoding", ENCODINGS)
def test_every_scalar_value(encoding):
    texts = [
        "".join(before + chr(c) + after for c in SCALARS[start:start + 512])
        for before, after in CONTEXTS
        for start in range(0, len(SCALARS), 512)
    ]
    assert_counts_match(encoding, texts)


WHITESPACE = [" ", "  ", "\t", " \t ", "\n", "\r\n", " \n", "\n ", "\n\n", " \r\n ", "\u00a0", "\u3000",
              " \u2028", "\x0b\x0c", "\u0085", "   \n\t  "]
FOLLOWERS = ["", "a", "A", "word", "Word", "7", "42", ".", "!?", "'s", "/", "中", "\u0301", "é", "😀",
             "<|endoftext|>", "\u01c5x", "\u02b0", "\r", "\n", " x"]


@pytest.mark.parametrize("encoding", ENCODINGS)
@pytest.mark.parametrize("ordinary", [False, True])
def test_whitespace_runs(encoding, ordinary):
    texts = []
    for ws, follower in itertools.product(WHITESPACE, FOLLOWERS):
        for lead in ("", "x", "x.", "1"):
            texts.append(lead + ws + follower)
            texts.append(lead + ws * 3 + follower + ws)
    assert_counts_match(encoding, texts, ordinary)


@pytest.mark.parametrize("encoding", ENCODINGS)
def test_digit_runs(encoding):
    texts = []
    for n in range(1, 8):
        for digit in ("1", "9", "٣", "५"):
            run = "".join(str((i * 7 + 3) % 10) for i in range(n)) if digit in "19" else digit * n
            for around in ("{}", " {}", "x{}", "{}x", "${}.", "-{}", "{} {}", "Ⅻ{}²"):
                texts.append(around.replace("{}", run))
    assert_counts_match(encoding, texts)


CONTRACTIONS = ["s", "t", "re", "ve", "m", "ll", "d"]


def _case_variants(word: str) -> list[str]:
    options = [(ch.lower(), ch.upper()) for ch in word]
    variants = {"".join(combo) for combo in itertools.product(*options)}
    if "s" in word:
        variants.add(word.replace("s", "\u017f"))  # LONG S folds to s
    return sorted(variants)


@pytest.mark.parametrize("encoding", ENCODINGS)
def test_contractions_in_every_case(encoding):
    texts = []
    for suffix in CONTRACTIONS + ["k", "x", "S", "lL", "Ve"]:
        for variant in _case_variants(suffix) + ["\u212a"]:
            for before in ("", "it", "IT", "It", " he", "中", "ǅ", "1", "'", " "):
                for after in ("", " ", "x", "X", "'", "\n"):
                    texts.append(f"{before}'{variant}{after}")
    assert_counts_match(encoding, texts)


# Words that start in ASCII and go on in other letters: the scanner takes
# a short path while the word is ASCII and must hand over exactly where the
# letter classes decide (upper case, marks, letters of no case, modifiers).
WORD_STARTS = ["na", "Stra", "ABC", "x", "caf", " re", "(de", "'t"]
WORD_GOES_ON = ["ïve", "ße", "é", "É", "éD", "\u0301", "e\u0301", "ʰ", "ǅ", "中", "ж", "Ж", "ω1", "é'S", "é'\u017f",
                "ä'll", "ö\u0903", "\u00a0", "²", "ﬁ"]


@pytest.mark.parametrize("encoding", ENCODINGS)
def test_ascii_words_going_on_in_other_letters(encoding):
    texts = [f"{start}{more}{after}" for start in WORD_STARTS for more in WORD_GOES_ON
             for after in ("", " ", "x", "X", "'s", "\n")]
    assert_counts_match(encoding, texts)


# ASCII words are scanned sixteen bytes at a time where the text allows:
# words of every length up to beyond two such looks, of each letter-case
# shape, ending in every kind of character, near the end of the text or not.
def _word_shapes(length: int) -> list[str]:
    lower = "".join(chr(ord("a") + i % 26) for i in range(length))
    return [lower, lower.upper(), lower.capitalize(), lower[: length // 2].upper() + lower[length // 2:],
            lower[: length // 2] + lower[length // 2:].upper()]


@pytest.mark.parametrize("encoding", ENCODINGS)
def test_ascii_words_of_every_length(encoding):
    texts = [f"{before}{word}{after}{tail}" for length in range(1, 41) for word in _word_shapes(length)
             for before in ("", " ", "(") for after in ("", " ", "'s", "'", "é", "1", "\n", "_", "Z")
             for tail in ("", " x", " " * 17)]
    assert_counts_match(encoding, texts)


# The pieces of JSON and code made of ASCII alone are found by a shorter
# scan that hands a piece to the full one wherever a character beyond ASCII
# (a letter, digit, mark, symbol or space of another script) or whitespace
# could change it: each shape of such a piece, after and before every kind
# of neighbour.
ASCII_PIECES = ['":"', '","', '{"', '"}]},"', "\\n\\\"", "\\u00e9", "!!!!!!!!!!!!!!!!!!!!", "/**/", "://", "1",
                "12", "123", "1234", "0.5e-10", "type", "inputSchema", "HTTPServer", "x", "Q", '"name', " (", ' "', ".",
                " caf", "(€"]
ASCII_NEIGHBOURS = ["", " ", "  ", "\t", "\n", "\r\n", "'s", "'", "a", "Z", "7", ":", "/", "é", "É", "中", "\u0301",
                    "٣", "½", "€", "©", "”", "»", "\u00a0", "\u3000", "😀", "\x00", "\x1f", "<|endoftext|>"]


@pytest.mark.parametrize("encoding", ENCODINGS)
def test_ascii_pieces_beside_every_neighbour(encoding):
    texts = [f"{before}{piece}{after}" for piece in ASCII_PIECES for before in ASCII_NEIGHBOURS
             for after in ASCII_NEIGHBOURS]
    texts += [f'{{"description":"{a}{piece}{b}","enum":[{piece}]}}' for piece in ASCII_PIECES
              for a in ASCII_NEIGHBOURS[::2] for b in ASCII_NEIGHBOURS[1::2]]
    assert_counts_match(encoding, texts)
    assert_counts_match(encoding, texts, ordinary=True)


# Characters of most scripts enter merging as their first two bytes, or
# whole, unless a token ranked before them could join them to the byte
# beside them. Real words of such scripts (or a few written here when no
# translations are installed), each next to every ASCII character and to
# characters of other scripts, on either side.
SCRIPT_WORDS = ["ქართული", "मराठी", "নেপাল", "മലയാളം", "ไทย", "தமிழ்", "తెలుగు", "ಕನ್ನಡ", "русский", "ελληνικά",
                "日本語", "한국어", "עברית", "العربية", "😀👍🏽"]
NEIGHBOURS = [chr(c) for c in range(0x80)] + ["é", "ж", "中", "ა", "म", "മ", "ก", "ー", "\u0301", "\u093f", "😀",
                                              "\u00a0", "ذ", "ॐ१"]


def _script_words(per_language: int = 12) -> list[str]:
    texts = translation_texts.translations()
    words = list(SCRIPT_WORDS)
    for lang in ("ka", "hi", "mr", "bn", "ml", "th", "ta", "te", "kn", "ru", "el", "ja", "ar", "he"):
        if lang in texts:
            common = {}
            for word in texts[lang].split():
                if len(word) > 1 and not translation_texts.is_latin_script(word):
                    common[word] = common.get(word, 0) + 1
            words += sorted(common, key=lambda w: (-common[w], w))[:per_language]
    return words


@pytest.mark.parametrize("encoding", ENCODINGS)
def test_script_words_beside_every_neighbour(encoding):
    words = _script_words()
    texts = [f"{n}{word}" for word in words for n in NEIGHBOURS]
    texts += [f"{word}{n}" for word in words for n in NEIGHBOURS]
    texts += [f"{n}{word} {word}{n}" for word in words for n in NEIGHBOURS]
    assert_counts_match(encoding, texts)


@pytest.mark.parametrize("encoding", ENCODINGS)
@pytest.mark.parametrize("ordinary", [False, True])
def test_crlf_mixes(encoding, ordinary):
    alphabet = ["\r", "\n", " ", "\t", "a", "/", "."]
    texts = ["".join(p) for n in range(1, 5) for p in itertools.product(alphabet, repeat=n)]
    texts += ["line one\r\nline two\r\n", "a\r\r\n\n b", "x /\r\n/ y", "end.\r\n\r\n", "\r\n" * 50 + "z"]
    assert_counts_match(encoding, texts, ordinary)


SPECIALS = ["<|endoftext|>", "<|fim_prefix|>", "<|fim_middle|>", "<|fim_suffix|>", "<|endofprompt|>"]


@pytest.mark.parametrize("encoding", ENCODINGS)
@pytest.mark.parametrize("ordinary", [False, True])
def test_special_token_texts(encoding, ordinary):
    texts = []
    for special in SPECIALS:
        texts += [
            special, f"abc{special}def", f"{special}{special}", f"  {special}  ", f"x \n{special}\n y",
            f"It{special}'s", f"12{special}34", special[:-1], special[1:], f"<{special}>", f"<|{special}|>",
            f"don't {special}", f"{special} ", f"中{special}文",
        ]
    assert_counts_match(encoding, texts, ordinary)


@pytest.mark.parametrize("encoding", ENCODINGS)
def test_long_pieces(encoding):
    # Pieces far longer than usual take the heap-based merge.
    rng = random.Random(7)
    texts = [
        "a" * 300, "ab" * 400, "".join(rng.choice("abcdefghij") for _ in range(1000)),
        "中文字符测试" * 60, "😀" * 200, " " * 1000 + "x", "\n" * 500, "9" * 700,
        "".join(rng.choice("!@#$%^&*()") for _ in range(500)),
        "Ab" * 150 + "'S", "\u0301" * 120,
    ]
    # Pieces on either side of the lengths where the merge changes its
    # arrays: single bytes, and letters of three bytes.
    for size in (96, 97, 255, 256):
        texts.append("".join(rng.choice("abcdefghij") for _ in range(size)))
        thai = "".join(rng.choice("กขคงจฉชซญดตถทนบปผพฟภมยรลวศสหอาิีึื") for _ in range(size // 3))
        texts.append(thai + "a" * (size % 3))
    assert_counts_match(encoding, texts)


# Random strings over characters of every class the patterns distinguish.
POOL = (
    list("abcxyzABCXYZ0123456789 .,;:!?'\"-_/\\()[]{}<>|@#$%^&*+=~`\t\r\n")
    + ["  ", "\r\n", "'s", "'LL", "\u017f", "\u212a", "é", "É", "ß", "ǅ", "ʰ", "ー", "中", "文", "한", "あ",
       "ع", "ש", "Ж", "ж", "Ω", "ω", "\u0301", "\u0903", "\u20dd", "٣", "५", "Ⅻ", "²", "½", "\u00a0",
       "\u3000", "\u2028", "\u0085", "😀", "👍🏽", "🇯🇵", "\u200d", "\ufeff", "\x00", "\x7f", "\uffff",
       "<|endoftext|>", "<|endofprompt|>", "<|", "|>", "\U0001e030", "\U00011f00"]
)


@pytest.mark.parametrize("encoding", ENCODINGS)
@pytest.mark.parametrize("ordinary", [False, True])
def test_random_mixed_strings(encoding, ordinary):
    rng = random.Random(20261212)
    texts = ["".join(rng.choice(POOL) for _ in range(rng.randint(1, 40))) for _ in range(3000)]
    assert_counts_match(encoding, texts, ordinary)


# Pieces a call's texts share: the counts of one text's pieces serve the
# later texts of the same call, long words of multi-byte letters only
# within their own text (they are recognised by a hash and their bytes).
SHARED_PIECES = [
    '{"description":"', '","type":"string"},"', '":{"enum":["', "\\u00e9\\n\\\"", "12345678901", "0.25e-7",
    "!!!!!!!!!!!!!!!!!!!!!!!!", " " * 20, "inputSchema", "Ünïcödéßtraßenbahn", "東京都千代田区丸の内一丁目",
    *("Преобразователь" + c for c in "абвг"), *("กรุงเทพมหานคร" + c for c in "กขค"),
]


@pytest.mark.parametrize("encoding", ENCODINGS)
def test_one_batch_shares_pieces_between_texts(encoding):
    # Enough text for the batch to be shared out among threads; each text's
    # count must land in its own place.
    rng = random.Random(28)
    texts = ["".join(rng.choice(SHARED_PIECES) for _ in range(rng.randint(0, 12))) for _ in range(6000)]
    assert sum(map(len, texts)) > 300_000
    assert_counts_match(encoding, texts)
    assert native.count_tokens_batch(texts[:50]) == [native.count_tokens(t) for t in texts[:50]]


@pytest.mark.parametrize("encoding", ENCODINGS)
def test_catalog_build_counts_files_sharing_pieces(encoding):
    # A build counts every file's text with one counter; the texts are gone
    # after their count, while the words they share recur in later files.
    words = SHARED_PIECES[9:]
    tools = [{"name": f"tool_{i}", "description": " ".join(words[i:] + words[:i]),
              "input_schema": {"type": "object", "properties": {
                  w: {"type": "string", "description": f"{w} {i}", "enum": [w, f"{w}{i}"]} for w in words[i % 3:]}}}
             for i in range(8)]
    configure(encoding, "all")
    try:
        converted = native.anthropic_tools_to_catalog_entries(tools)
        files = native.build_catalog_index(converted["entries"], converted["enums"])["files"]
        enc = tiktoken_oracle.get_encoding(encoding)
        checked = 0
        listed = json.loads(files["schemas/full/metadata.json"])["files"]
        listed += json.loads(files["schemas/decomposed/metadata.json"])
        for entry in listed:
            text = files[entry["file_path"]]
            if entry["file_path"].endswith(".json"):
                text = compact_json(json.loads(text))
            assert entry["token_count"] == len(enc.encode(text, allowed_special="all")), entry["file_path"]
            checked += 1
        assert checked > 50
    finally:
        configure()
