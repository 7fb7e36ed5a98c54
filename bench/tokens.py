"""Token counting against tiktoken (same rank files), per encoding and text
kind, plus the batch call, two threads and the first count after import.

Throughput rows time one large text per kind: the corpus' compact tool JSON,
generated English prose, this module's own C++ sources, and generated
CJK/emoji text."""

import hashlib
import json
import pathlib
import random
import subprocess
import sys
import threading
import time

import velthorn._native as native

REPO = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "tests"))
import tiktoken_oracle  # noqa: E402

WORDS = """the of and to in is was that for it with as on be at by this had not are but from or have an they
which one you were her all she there would their we him been has when who will more no if out so said what up its
about into than them can only other new some could time these two may then do first any my now such like our over
man me even most made after also did many before must through back years where much your way well down should
because each just those people how too little state good very make world still own see men work long get here
between both life being under never day same another know while last might us great old year off come since
against go came right used take three system within model request budget catalog schema property token encoder
""".split()


def prose(n_words, seed=1):
    rng = random.Random(seed)
    out, sentence = [], []
    for i in range(n_words):
        word = rng.choice(WORDS)
        if not sentence:
            word = word.capitalize()
        sentence.append(word)
        if len(sentence) > rng.randint(6, 22):
            end = rng.choice([".", ".", ".", "?", "!"])
            text = " ".join(sentence) + end
            if rng.random() < 0.2:
                text = text.replace(" ", ", ", 1)
            if rng.random() < 0.1:
                text += f" It's {rng.randint(2, 99999)} ({rng.choice(WORDS)})."
            out.append(text)
            sentence = []
            if rng.random() < 0.15:
                out.append("\n\n")
    return " ".join(out).replace(" \n\n ", "\n\n")


def cjk_emoji(n_chars, seed=2):
    rng = random.Random(seed)
    ranges = [(0x4E00, 0x9FFF, 10), (0x3041, 0x3096, 4), (0x30A1, 0x30FA, 2), (0xAC00, 0xD7A3, 3),
              (0x1F600, 0x1F64F, 2), (0x1F300, 0x1F5FF, 1)]
    weights = [w for *_, w in ranges]
    out = []
    for _ in range(n_chars):
        r = rng.random()
        if r < 0.05:
            out.append(rng.choice(["、", "。", "，", "！", " ", "\n"]))
        elif r < 0.07:
            out.append(str(rng.randint(0, 999)))
        else:
            lo, hi, _ = rng.choices(ranges, weights)[0]
            out.append(chr(rng.randint(lo, hi)))
    return "".join(out)


def source_code():
    files = sorted((REPO / "native").rglob("*.[ch]pp"))
    return "\n".join(p.read_text() for p in files)


def corpus_json(ctx):
    if ctx.corpus is None:
        return None
    tools = list(json.loads((ctx.corpus / "github_mcp_tools.json").read_text()))
    for line in (ctx.corpus / "bfcl_multiple.jsonl").read_text().splitlines():
        if line.strip():
            tools.extend(json.loads(line)["function"])
    return "\n".join(json.dumps(t, separators=(",", ":"), sort_keys=True, ensure_ascii=False) for t in tools)


def short_texts(n=10_000, seed=3):
    rng = random.Random(seed)
    return [" ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 12))) for _ in range(n)]


def mb(text):
    return f"{len(text.encode()) / 1e6:.2f} MB"


def first_count_ms():
    code = (
        "import time, velthorn._native as n\n"
        "t = time.perf_counter()\n"
        "n.configure_tokenizer_defaults(encoding='o200k_base')\n"
        "n.count_tokens('Hello, world')\n"
        "print((time.perf_counter() - t) * 1e3)\n"
    )
    runs = []
    for _ in range(3):
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
        runs.append(float(out.stdout))
    return min(runs)


def two_threads(work, tries=5):
    """Best times of one call of `work` alone and of two calls at once on
    two threads."""
    work()
    one = two = float("inf")
    for _ in range(tries):
        start = time.perf_counter()
        work()
        one = min(one, time.perf_counter() - start)
        threads = [threading.Thread(target=work) for _ in range(2)]
        start = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        two = min(two, time.perf_counter() - start)
    return one, two


def rows(ctx):
    if not tiktoken_oracle.available():
        return []
    texts = {"prose": prose(60_000), "source code": source_code(), "CJK/emoji": cjk_emoji(40_000)}
    corpus = corpus_json(ctx)
    if corpus:
        texts = {"tool JSON": corpus, **texts}
    out = []
    for encoding in ("cl100k_base", "o200k_base"):
        enc = tiktoken_oracle.get_encoding(encoding)
        for kind, text in texts.items():
            for ordinary in (True, False):
                native.configure_tokenizer_defaults(encoding=encoding, allowed_special="none" if ordinary else "all")
                assert native.count_tokens(text) == (
                    len(enc.encode_ordinary(text)) if ordinary else len(enc.encode(text, allowed_special="all")))
                ours = ctx.best_time(lambda: native.count_tokens(text), repeat=3)
                if ordinary:
                    peer = ctx.best_time(lambda: enc.encode_ordinary(text), repeat=3)
                    peer_name = "encode_ordinary"
                else:
                    peer = ctx.best_time(lambda: enc.encode(text, allowed_special="all"), repeat=3)
                    peer_name = "encode(all)"
                out.append({"label": f"{encoding} {kind} ({mb(text)}) {'ordinary' if ordinary else 'specials'}",
                            "ours_s": ours, "peer_s": peer, "peer": f"tiktoken {peer_name}",
                            "goal": "speed-up >= 3x (5x)"})
    native.configure_tokenizer_defaults(encoding="cl100k_base", allowed_special="all")
    enc = tiktoken_oracle.get_encoding("cl100k_base")
    batch = short_texts()
    assert native.count_tokens_batch(batch) == [len(enc.encode(t, allowed_special="all")) for t in batch]
    ours = ctx.best_time(lambda: native.count_tokens_batch(batch), repeat=3)
    peer = ctx.best_time(lambda: [len(enc.encode(t, allowed_special="all")) for t in batch], repeat=3)
    out.append({"label": "count_tokens_batch, 10k short texts (cl100k)", "ours_s": ours, "peer_s": peer,
                "peer": "Python loop over tiktoken", "goal": "speed-up >= 5x"})
    prose_text = texts["prose"]
    one, two = two_threads(lambda: [native.count_tokens(prose_text) for _ in range(40)])
    out.append({"label": "two threads counting prose (time per text)", "ours_s": two / 2, "peer_s": one,
                "peer": "one thread", "goal": "speed-up >= 1.7x"})
    # The same measure for a C routine that releases the interpreter lock:
    # what two threads can gain on this machine at the moment.
    data = prose_text.encode() * 40
    one, two = two_threads(lambda: hashlib.sha256(data).digest())
    out.append({"label": "  control: two threads of hashlib.sha256", "ours_s": two / 2, "peer_s": one,
                "peer": "one thread", "goal": "(machine's parallelism)"})
    out.append({"label": "first count after import, o200k_base (ms)", "value": f"{first_count_ms():.2f}",
                "goal": "< 50 ms"})
    return out
