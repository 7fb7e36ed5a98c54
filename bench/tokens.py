"""Token counting speed as multiples of tiktoken (same rank files), beside
the other counters of bench/_token_peers.py, all measured in this run on
real text: the corpus' tool JSON, English prose, code, and the translations
of an installed package in about a hundred languages, grouped into
Latin-script languages and other scripts, with the slowest single
languages. Every count is cold: the module keeps nothing between calls and
the peers' caches are emptied before each call. A peer's miscounted texts
are listed beside its figures.

Then the batch call, two threads and the first count after import."""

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
import _token_peers  # noqa: E402
import tiktoken_oracle  # noqa: E402
import translation_texts  # noqa: E402

ENCODINGS = ("cl100k_base", "o200k_base")
KINDS = ("tool JSON", "prose", "code", "Latin-script languages", "non-Latin scripts")
WORST = 8  # slowest single languages listed per encoding

WORDS = """the of and to in is was that for it with as on be at by this had not are but from or have an they
which one you were her all she there would their we him been has when who will more no if out so said what up its
about into than them can only other new some could time these two may then do first any my now such like our over
""".split()


def code_texts():
    """This module's C++ sources and the Python sources of the package that
    ships the translations, as two texts."""
    texts = ["\n".join(p.read_text() for p in sorted((REPO / "native").rglob("*.[ch]pp")))]
    for root in translation_texts._catalog_roots():
        files = sorted((root / "db").rglob("*.py"))
        if files:
            texts.append("\n".join(p.read_text(encoding="utf-8") for p in files))
    return texts


def corpus_texts(ctx):
    """The corpus' tool definitions as compact JSON: the MCP tools and the
    function-calling set, as two texts."""
    if ctx.corpus is None:
        return []
    tools = json.loads((ctx.corpus / "github_mcp_tools.json").read_text())
    functions = [f for line in (ctx.corpus / "bfcl_multiple.jsonl").read_text().splitlines() if line.strip()
                 for f in json.loads(line)["function"]]
    return ["\n".join(json.dumps(t, separators=(",", ":"), sort_keys=True, ensure_ascii=False) for t in group)
            for group in (tools, functions)]


def texts_by_kind(ctx):
    """kind -> {name: text}."""
    out = {"tool JSON": {f"tools {i}": t for i, t in enumerate(corpus_texts(ctx))},
           "prose": {"English": translation_texts.english()} if translation_texts.english() else {},
           "code": {f"code {i}": t for i, t in enumerate(code_texts())},
           "Latin-script languages": {}, "non-Latin scripts": {}}
    for language, text in translation_texts.translations().items():
        group = "Latin-script languages" if translation_texts.is_latin_script(text) else "non-Latin scripts"
        out[group][language] = text
    return out


def best_times(fns, rounds=25):
    """Best time of one call of each function, the functions taking turns
    round after round so that all of them see the same load of the machine
    (shared by others' builds): the best rounds are the quiet ones."""
    for fn in fns:
        fn()
    best = [float("inf")] * len(fns)
    for _ in range(rounds):
        for i, fn in enumerate(fns):
            start = time.perf_counter()
            fn()
            best[i] = min(best[i], time.perf_counter() - start)
    return best


def span(values):
    lo, hi = min(values), max(values)
    return f"{lo:.1f}" if f"{lo:.1f}" == f"{hi:.1f}" else f"{lo:.1f}-{hi:.1f}"


def speed_rows(ctx):
    kinds = texts_by_kind(ctx)
    out = []
    for encoding in ENCODINGS:
        peers, notes = _token_peers.load(encoding)
        reference = peers.pop("tiktoken")
        native.configure_tokenizer_defaults(encoding=encoding, allowed_special="none")
        counters = {"velthorn": native.count_tokens, **peers}
        per_language = {}
        for kind in KINDS:
            multiples = {name: [] for name in counters}
            wrong = {name: [] for name in counters}
            for name, text in kinds[kind].items():
                want = reference(text)
                fns = [lambda: reference(text)]
                for counter, count in counters.items():
                    if count(text) != want:
                        wrong[counter].append(name)
                    fns.append(lambda count=count: count(text))
                    fns.append(getattr(count, "overhead", lambda: None))
                times = best_times(fns)
                base = times[0]
                for i, counter in enumerate(counters):
                    spent = times[1 + 2 * i] - (times[2 + 2 * i] if hasattr(counters[counter], "overhead") else 0)
                    multiples[counter].append(base / max(spent, 1e-9))
                if kind.endswith("languages") or kind.endswith("scripts"):
                    per_language[name] = {c: m[-1] for c, m in multiples.items()}
            if not kinds[kind]:
                continue
            cells = []
            for counter, values in multiples.items():
                cell = f"{counter} {span(values)}x"
                if wrong[counter]:
                    cell += f" (NOT EXACT: {len(wrong[counter])} of {len(values)} texts miscounted)"
                cells.append(cell)
            out.append({"label": f"{encoding} {kind} ({len(kinds[kind])} texts)", "value": ", ".join(cells),
                        "goal": "velthorn >= 3x (5x), ahead of every peer"})
        out.append(batch_row(encoding, counters, reference))
        worst = sorted(per_language.items(), key=lambda kv: kv[1]["velthorn"])[:WORST]
        for language, row in worst:
            out.append({"label": f"  {encoding} slow language: {language}",
                        "value": ", ".join(f"{c} {m:.1f}x" for c, m in row.items()), "goal": ">= 3x"})
        out += [{"label": f"  {note}", "value": "", "goal": ""} for note in notes]
    return out


def batch_row(encoding, counters, reference):
    """The batch call on 10,000 short texts beside the peers' own batch
    calls, as multiples of a Python loop over tiktoken."""
    batch = short_texts()
    want = reference.batch(batch)
    fns = [lambda: reference.batch(batch)]
    names = []
    for name, count in counters.items():
        run = native.count_tokens_batch if name == "velthorn" else getattr(count, "batch", None)
        if run is None:
            continue
        names.append(f"{name} {{:.1f}}x" + ("" if run(batch) == want else " (NOT EXACT)"))
        fns.append(lambda run=run: run(batch))
    times = best_times(fns, rounds=5)
    cells = [name.format(times[0] / max(t, 1e-9)) for name, t in zip(names, times[1:])]
    return {"label": f"{encoding} batch of 10,000 short texts", "value": ", ".join(cells),
            "goal": "velthorn ahead of every peer"}


def short_texts(n=10_000, seed=3):
    rng = random.Random(seed)
    return [" ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 12))) for _ in range(n)]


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
    out = speed_rows(ctx)
    native.configure_tokenizer_defaults(encoding="cl100k_base", allowed_special="all")
    enc = tiktoken_oracle.get_encoding("cl100k_base")
    batch = short_texts()
    assert native.count_tokens_batch(batch) == [len(enc.encode(t, allowed_special="all")) for t in batch]
    ours = ctx.best_time(lambda: native.count_tokens_batch(batch), repeat=3)
    peer = ctx.best_time(lambda: [len(enc.encode(t, allowed_special="all")) for t in batch], repeat=3)
    out.append({"label": "count_tokens_batch, 10k short texts (cl100k)", "ours_s": ours, "peer_s": peer,
                "peer": "Python loop over tiktoken", "goal": "speed-up >= 5x"})
    prose_text = translation_texts.english() or " ".join(short_texts(3000))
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
