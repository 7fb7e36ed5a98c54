"""Whole requests of agents in multi-turn conversations
(velthorn.prune_request), against pruning for the latest user text alone.

The set: the conversations of bench/_conversations.py (135 conversations,
over the GitHub tools of the shared corpus and the nine families of
bench/_families.py, all 240 tools pooled into every request under
prune_all). Every user turn's tools are known. A request is sent at the
start of each user turn (the history before it complete: the user's words,
each tool call with its result, the assistant's closing words) and, for
turns of several calls, again after each call with its result ("in
flight"): it must keep the tools the turn still needs.

Rows: for each method, "kept" is the share of requests that keep every tool
still needed, "sent" the tool tokens sent over those of the whole request,
summed over the requests:

- latest text: ``velthorn.prune(tools, latest user text)``;
- BM25 top 10: the ten whole tools BM25 ranks best for the latest user text;
- prune_request, in the Anthropic, the Chat Completions and the Responses
  forms of the same conversations (they must agree).

The cost rows: one warm ``prune_request`` of a mid-conversation body against
the warm ``prune`` it runs (the same tools, query, context and bonus), in
the Anthropic form (as a ratio and as the microseconds it adds) and in the
two OpenAI forms.

Run alone: python bench/requests.py [--detail] [--sweep] prints the rows;
--detail lists the requests that lose a tool, --sweep the figures of other
settings."""

import json
import sys
import time

import velthorn
from velthorn import _native
from velthorn.request_pruning import RequestSettings

from _conversations import conversations
from _families import own_tools

POLICY = {"system_policy": "prune_all"}
BM25_TOP = 10


def pool(corpus):
    github = json.loads((corpus / "github_mcp_tools.json").read_text())
    return own_tools() + [{"name": t["name"], "description": t.get("description", ""),
                           "input_schema": t["inputSchema"]} for t in github]


# -- the conversations as events, then as bodies of the three APIs ---------------

def events_upto(conversation, turn, calls_done):
    """The events of a request sent in `turn` after `calls_done` of its
    calls: ("user", text), ("call", name, id), ("result", id, text),
    ("assistant", text)."""
    events = []
    for t, (text, tools) in enumerate(conversation[:turn + 1]):
        events.append(("user", text))
        done = tools if t < turn else tools[:calls_done]
        for k, name in enumerate(done):
            call_id = f"call_{t}_{k}"
            events.append(("call", name, call_id))
            events.append(("result", call_id, json.dumps({"status": "success"})))
        if t < turn:
            events.append(("assistant", "Done."))
    return events


def anthropic_body(tools, events):
    messages = []
    for event in events:
        if event[0] == "user":
            messages.append({"role": "user", "content": event[1]})
        elif event[0] == "assistant":
            messages.append({"role": "assistant", "content": [{"type": "text", "text": event[1]}]})
        elif event[0] == "call":
            messages.append({"role": "assistant", "content": [
                {"type": "tool_use", "id": event[2], "name": event[1], "input": {}}]})
        else:
            messages.append({"role": "user", "content": [
                {"type": "tool_result", "tool_use_id": event[1], "content": event[2]}]})
    return {"model": "a-model", "max_tokens": 1024, "system": "You are a helpful assistant.",
            "tools": tools, "messages": messages}


def chat_body(tools, events):
    messages = [{"role": "system", "content": "You are a helpful assistant."}]
    for event in events:
        if event[0] in ("user", "assistant"):
            messages.append({"role": event[0], "content": event[1]})
        elif event[0] == "call":
            messages.append({"role": "assistant", "content": None, "tool_calls": [
                {"id": event[2], "type": "function", "function": {"name": event[1], "arguments": "{}"}}]})
        else:
            messages.append({"role": "tool", "tool_call_id": event[1], "content": event[2]})
    functions = [{"type": "function", "function": {"name": t["name"], "description": t["description"],
                                                   "parameters": t["input_schema"]}} for t in tools]
    return {"model": "a-model", "tools": functions, "messages": messages}


def responses_body(tools, events):
    items = []
    for event in events:
        if event[0] in ("user", "assistant"):
            items.append({"role": event[0], "content": event[1]})
        elif event[0] == "call":
            items.append({"type": "function_call", "call_id": event[2], "name": event[1], "arguments": "{}"})
        else:
            items.append({"type": "function_call_output", "call_id": event[1], "output": event[2]})
    functions = [{"type": "function", "name": t["name"], "description": t["description"],
                  "parameters": t["input_schema"]} for t in tools]
    return {"model": "a-model", "instructions": "You are a helpful assistant.", "tools": functions, "input": items}


def requests_of(conversations_):
    """(conversation, turn, calls done, tools still needed) of every
    request."""
    out = []
    for conversation in conversations_:
        for turn, (_, tools) in enumerate(conversation):
            for done in range(len(tools)):
                out.append((conversation, turn, done, set(tools[done:])))
    return out


# -- the methods -------------------------------------------------------------

def sent_names(tools):
    return {t.get("name") or t.get("function", {}).get("name") for t in tools}


class Tally:
    def __init__(self):
        self.kept = self.total = 0
        self.before = self.after = 0
        self.count = 0  # tools sent
        self.misses = []

    def add(self, needed, sent, before, after, where):
        self.total += 1
        self.before += before
        self.after += after
        self.count += len(sent)
        if needed <= sent:
            self.kept += 1
        else:
            self.misses.append((where, sorted(needed - sent)))

    def figure(self):
        return (f"kept {self.kept / self.total:.1%}, sent {self.after / self.before:.2%} "
                f"({self.count / self.total:.1f} tools a request)")


def latest_text(tools, points, pruner):
    tally = Tally()
    for conversation, turn, done, needed in points:
        result = pruner.prune(tools, conversation[turn][0], POLICY)
        tally.add(needed, sent_names(result.tools), result.report.tokens_before, result.report.tokens_after,
                  (conversation[turn][0], done))
    return tally


def bm25_top(tools, points, k=BM25_TOP):
    selector = velthorn.BM25Selector()
    entries = [{"full_schema": {"name": t["name"], "description": t["description"], "inputSchema": t["input_schema"]}}
               for t in tools]
    score = selector.prepare(entries)
    tokens = [_native.count_json_tokens(t) for t in tools]
    total = sum(tokens)
    tally = Tally()
    for conversation, turn, done, needed in points:
        scores = score(conversation[turn][0])
        best = sorted(range(len(tools)), key=lambda i: -scores[i])[:k]
        tally.add(needed, {tools[i]["name"] for i in best}, total, sum(tokens[i] for i in best),
                  (conversation[turn][0], done))
    return tally


def whole_requests(tools, points, make_body, pruner, settings=None):
    tally = Tally()
    for conversation, turn, done, needed in points:
        result = pruner.prune_request(make_body(tools, events_upto(conversation, turn, done)), POLICY,
                                      settings=settings)
        tally.add(needed, sent_names(result.request["tools"]), result.report.tokens_before,
                  result.report.tokens_after, (conversation[turn][0], done))
    return tally


def cost(tools, pruner, make_body=None, repeat=9, calls=40):
    """Seconds of a warm prune_request (of a body `make_body` makes, the
    Anthropic form by default) and of the warm prune it runs."""
    conversation = conversations()[0]
    body = (make_body or anthropic_body)(tools, events_upto(conversation, 2, 1))
    # The prune it runs: caught once, then called again as it was.
    caught = []
    run_prune = pruner._prune
    pruner._prune = lambda *args, **kwargs: caught.append((args, kwargs)) or run_prune(*args, **kwargs)
    pruner.prune_request(body, POLICY)
    del pruner._prune
    args, kwargs = caught[0]
    # As a caller would run it: recognising the tools is part of a prune.
    kwargs.pop("tools_key", None)

    def round_of(fn):
        start = time.perf_counter()
        for _ in range(calls):
            fn()
        return (time.perf_counter() - start) / calls

    # Rounds of the two alternate, so that a change in the machine's load
    # weighs on both alike; the best round of each counts.
    ours = lambda: pruner.prune_request(body, POLICY)  # noqa: E731
    peer = lambda: pruner._prune(*args, **kwargs)  # noqa: E731
    ours(), peer()
    rounds = [(round_of(ours), round_of(peer)) for _ in range(repeat)]
    return min(r[0] for r in rounds), min(r[1] for r in rounds)


FORMS = (("Anthropic", anthropic_body), ("Chat Completions", chat_body), ("Responses", responses_body))


def rows(ctx, detail=False, sweep=False):
    if ctx.corpus is None:
        return []
    tools = pool(ctx.corpus)
    convs = conversations()
    points = requests_of(convs)
    starts = [p for p in points if p[2] == 0]
    label = f"{len(convs)} conversations, {len(tools)} tools"
    out = []
    for name, subset in (("turn starts", starts), ("all requests", points)):
        tallies = [("latest text, prune", latest_text(tools, subset, velthorn.Pruner())),
                   (f"latest text, BM25 top {BM25_TOP}", bm25_top(tools, subset))]
        pruner = velthorn.Pruner()
        for form, make in FORMS:
            tallies.append((f"prune_request, {form}", whole_requests(tools, subset, make, pruner)))
        for method, tally in tallies:
            goal = "kept >= 90%, sent <= 15%" if method.startswith("prune_request") else ""
            out.append({"label": f"{label}, {len(subset)} {name}: {method}", "value": tally.figure(), "goal": goal})
            if detail and method.startswith("prune_request, A"):
                for where, missing in tally.misses:
                    print(f"  miss: {where!r} lost {missing}", file=sys.stderr)
    if sweep:
        for settings in sweep_settings():
            tally = whole_requests(tools, points, anthropic_body, velthorn.Pruner(), settings)
            print(f"  {settings}: {tally.figure()}", file=sys.stderr)
    pruner = velthorn.Pruner()
    ours, peer = cost(tools, pruner)
    out.append({"label": "prune_request, mid-conversation, warm", "ours_s": ours, "peer_s": peer,
                "peer": "the prune it runs", "goal": "<= 1.2x"})
    # The same cost in microseconds, which stays put while the prune it is
    # measured against gets faster; and in the other two forms.
    out.append({"label": "prune_request, mid-conversation, warm: added to the prune",
                "value": f"{(ours - peer) * 1e6:.1f} us", "goal": ""})
    for form, make in FORMS[1:]:
        ours, peer = cost(tools, pruner, make)
        out.append({"label": f"prune_request, mid-conversation, warm, {form}", "ours_s": ours, "peer_s": peer,
                    "peer": "the prune it runs", "goal": ""})
    return out


def sweep_settings():
    yield RequestSettings(family_bonus=0.0, family_slots=0, prerequisites=False)
    yield RequestSettings(family_slots=0, prerequisites=False)
    yield RequestSettings(prerequisites=False)
    yield RequestSettings(family_slots=0)
    for slots in (4, 8, 12):
        for bonus in (0.25, 0.5, 1.0):
            yield RequestSettings(family_bonus=bonus, family_slots=slots)
    for history in (0, 2):
        yield RequestSettings(history=history)
    yield RequestSettings(min_words=20)
    yield RequestSettings(with_assistant=True)
    yield RequestSettings(keep_called=False)


if __name__ == "__main__":
    from run import Context, format_seconds

    for row in rows(Context, detail="--detail" in sys.argv, sweep="--sweep" in sys.argv):
        if "value" in row:
            print(f"{row['label']}: {row['value']}  {row.get('goal', '')}")
        else:
            print(f"{row['label']}: {format_seconds(row['ours_s'])} vs {format_seconds(row['peer_s'])} "
                  f"= {row['ours_s'] / row['peer_s']:.2f}x ({row['peer']})  {row.get('goal', '')}")
