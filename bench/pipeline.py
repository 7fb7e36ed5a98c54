"""The pruning pipeline on real questions (velthorn.Pruner with its default
BM25 selector).

Pool rows: every question of bfcl_multiple.jsonl asked against a pool of
all 443 distinctly named functions of the file (for a name with several
definitions, the question's own definition, else the first one), as one
request under prune_all, for max_tools 1, 3, 5 and 10. "kept" is the share
of questions whose answer function comes back with every argument the
answer needs (an argument whose accepted values include "" is not needed);
"sent" is the tokens of the pruned tools over those of the whole pool,
summed over the questions.

Own-tools row: each question with its own 2-4 functions under the default
policies, the same two figures.

Overhead rows: one prune call on the pool with a warm catalog cache against
the BM25 scoring step alone (the selector's prepared index scoring every
catalog entry for the question), and against BM25 indexing the catalog's
entries and scoring them (what a selector without a prepared index does),
all on the same questions.

Run alone: python bench/pipeline.py [--detail] prints the rows and, with
--detail, the questions that lose their function or an argument."""

import json
import sys
import time

import velthorn

POOL_POLICY = {"system_policy": "prune_all"}
MAX_TOOLS = (1, 3, 5, 10)


def load(corpus):
    questions = [json.loads(line) for line in (corpus / "bfcl_multiple.jsonl").read_text().splitlines()]
    answers = [json.loads(line) for line in (corpus / "bfcl_multiple_answers.jsonl").read_text().splitlines()]
    assert [q["id"] for q in questions] == [a["id"] for a in answers]
    return questions, answers


def first_definitions(questions):
    first = {}
    for question in questions:
        for function in question["function"]:
            first.setdefault(function["name"], function)
    return first


def pool_for(question, first):
    own = {f["name"]: f for f in question["function"]}
    return [own.get(name, definition) for name, definition in first.items()]


def query_of(question):
    return " ".join(turn["content"] for turns in question["question"] for turn in turns if turn["role"] == "user")


def needed(answer):
    """(function name, arguments the answer needs) of each call."""
    calls = []
    for call in answer["ground_truth"]:
        for name, arguments in call.items():
            calls.append((name, {arg for arg, accepted in arguments.items() if "" not in accepted}))
    return calls


def keeps_answer(tools, answer):
    sent = {t["name"]: set(t.get("parameters", {}).get("properties", {})) for t in tools}
    return all(name in sent and args <= sent[name] for name, args in needed(answer))


def evaluate(pruner, cases, ctx=None):
    """(share of cases kept, tokens sent over tokens before, failures)."""
    kept = before = after = 0
    failures = []
    for tools, question, answer in cases:
        result = pruner.prune(tools, query_of(question), ctx)
        before += result.report.tokens_before
        after += result.report.tokens_after
        if keeps_answer(result.tools, answer):
            kept += 1
        else:
            failures.append((question, answer, result))
    return kept / len(cases), after / before, failures


def overhead(questions, first, repeat=3):
    """Seconds per prune call, per scoring step on the prepared index, and
    per BM25 call that indexes the entries too, on the pool (best of
    `repeat` passes over 40 questions)."""
    pruner = velthorn.Pruner()
    tools = list(first.values())
    sample = [query_of(q) for q in questions[:40]]
    pruner.prune(tools, sample[0], POOL_POLICY)
    built = next(iter(pruner.cache._items.values()))
    score = built.prepared(pruner.selector, pruner.selector.prepare)

    def best(fn):
        times = []
        for _ in range(repeat):
            start = time.perf_counter()
            for query in sample:
                fn(query)
            times.append((time.perf_counter() - start) / len(sample))
        return min(times)

    unprepared = velthorn.BM25Selector()
    return (best(lambda q: pruner.prune(tools, q, POOL_POLICY)), best(score),
            best(lambda q: unprepared(q, built.entries)))


def rows(ctx, detail=False):
    if ctx.corpus is None:
        return []
    questions, answers = load(ctx.corpus)
    first = first_definitions(questions)
    pool_cases = [(pool_for(q, first), q, a) for q, a in zip(questions, answers)]
    out = []
    for k in MAX_TOOLS:
        share, sent, failures = evaluate(velthorn.Pruner(max_tools=k), pool_cases, POOL_POLICY)
        goal = "kept >= 95%, sent <= 5%" if k == velthorn.DEFAULT_MAX_TOOLS else ""
        default = " (default)" if k == velthorn.DEFAULT_MAX_TOOLS else ""
        out.append({"label": f"pool of {len(first)}, prune_all, max_tools={k}{default}",
                    "value": f"kept {share:.1%}, sent {sent:.2%}", "goal": goal})
        if detail:
            report_failures(failures)
    # The same pool under the default policies: each system tool keeps its
    # required properties, so far less is cut.
    share, sent, failures = evaluate(velthorn.Pruner(), pool_cases)
    out.append({"label": f"pool of {len(first)}, default policies", "value": f"kept {share:.1%}, sent {sent:.2%}"})
    own_cases = [(q["function"], q, a) for q, a in zip(questions, answers)]
    share, sent, failures = evaluate(velthorn.Pruner(), own_cases)
    out.append({"label": "own 2-4 functions, default policies", "value": f"kept {share:.1%}, sent {sent:.2%}"})
    if detail:
        report_failures(failures)
    ours, scoring, indexing = overhead(questions, first)
    out.append({"label": "prune on the pool, warm cache", "ours_s": ours,
                "peer_s": scoring, "peer": "BM25 scoring, prepared index", "goal": "<= 2x"})
    out.append({"label": "prune on the pool, warm cache", "ours_s": ours,
                "peer_s": indexing, "peer": "BM25 indexing and scoring"})
    return out


def report_failures(failures):
    for question, answer, result in failures:
        sent = {t["name"]: sorted(t.get("parameters", {}).get("properties", {})) for t in result.tools}
        print(f"  {question['id']}: {query_of(question)[:90]!r}", file=sys.stderr)
        print(f"    needs {needed(answer)}; sent {sent}", file=sys.stderr)


if __name__ == "__main__":
    from run import Context, format_seconds

    for row in rows(Context, detail="--detail" in sys.argv):
        if "value" in row:
            print(f"{row['label']}: {row['value']}  {row.get('goal', '')}")
        else:
            print(f"{row['label']}: {format_seconds(row['ours_s'])} vs {format_seconds(row['peer_s'])} "
                  f"= {row['ours_s'] / row['peer_s']:.2f}x ({row['peer']})  {row.get('goal', '')}")
