"""The pruning pipeline: a request's tools and the user's message in, the
pruned tools and what was saved out.

One call of ``Pruner.prune`` runs these steps, each a function of
``velthorn._native``; the pipeline only orders them and carries the data:

1. classify the tools under the request's policies and set aside those that
   pass through (``request_pass_through``, ``tools_for_catalog``);
2. build the catalog of the others, or take it from the cache;
3. split the catalog into the part the selection step scores and the part
   it must not drop (``partition_catalog``);
4. score that part with the selector; under the prune_all policies choose
   the `max_tools` best-scored tools as a whole;
5. merge the parts (``merge_catalog``), keep what survives the rerank
   threshold (``filter_recompose_json_entries``), reinstate description-free
   chunks for the description policies
   (``append_description_reinstate_entries``) and take back optional
   properties of tools that would be left without any
   (``mitigate_empty_optional_properties``);
6. recompose (``retrieve_tools``), drop tools that came out empty
   (``drop_recomposed_tools_with_empty_properties``) and put every tool back
   in its place in the request (``merge_tools_preserving_order``), in the
   form it was given.
"""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from typing import Any

from velthorn import _native
from velthorn.catalog_cache import BuiltCatalog, CatalogCache, content_key, path_settings
from velthorn.context import as_context, context_key, scoring_context
from velthorn.encoding import check_encoding, using_encoding
from velthorn.formats import restore, to_catalog_tool
from velthorn.report import DROPPED, PASSED_THROUGH, PRUNED, PruneReport, ToolTokens
from velthorn.request import Memos, Request
from velthorn.request_pruning import PrunedRequest, RequestSettings, prune_body
from velthorn.selectors import BM25Selector, Selector, checked_scores
from velthorn.types import Context, Encoding, Tool

__all__ = ["DEFAULT_MAX_TOOLS", "NONE_NAMED", "NOTHING_MATCHED", "Pruner", "PruneResult", "empty_result_fallback", "prune"]

# Under the prune_all policies at most this many tools are kept, the best
# scored first. Measured on a pool of 443 functions with real questions
# (bench/pipeline.py): see the project's README.
DEFAULT_MAX_TOOLS = 10


class PruneResult:
    """The outcome of one pruning: `tools`, the tools to send (in the
    request's order and in the form each was given), and `report`, a
    ``PruneReport``."""

    __slots__ = ("tools", "report")

    def __init__(self, tools: list[Any], report: PruneReport):
        self.tools = tools
        self.report = report

    def __repr__(self) -> str:
        return f"PruneResult(tools=[{len(self.tools)} tools], report={self.report!r})"


class Pruner:
    """Prunes the tools of requests; holds the settings, the selector and a
    cache of built catalogs. Thread-safe: one pruner may serve many threads.

    - `selector`: the selection step (see ``velthorn.selectors``); default a
      ``BM25Selector``.
    - `max_tools`: under the prune_all policies, keep at most this many of
      the tools, the best-scored first (default ``DEFAULT_MAX_TOOLS``). A
      tool is kept only when its score also reaches the rerank threshold.
    - `encoding`: the token encoding for catalogs and reports ("cl100k_base",
      "o200k_base", "p50k_base", "r50k_base" or "gpt2"), or a model's name
      such as "gpt-4o" (``velthorn.encoding_for_model``); the tokenizer
      setting is process-wide, so a pruner with an encoding switches it for
      the process while it works. None keeps the setting in force.
    - `rerank_score`: the score an optional property needs to survive under
      prune_optional; None follows the runtime setting (``RERANK_SCORE``,
      0.003 by default).
    - `cache_size`: how many built catalogs to keep (0: none).

    Raises TypeError or ValueError for a bad setting.
    """

    def __init__(self, *, selector: Selector | None = None, max_tools: int | None = None,
                 encoding: Encoding | None = None, rerank_score: float | None = None, cache_size: int = 16):
        if selector is not None and not callable(selector):
            raise TypeError(f"selector must be callable, not {type(selector).__name__}")
        if max_tools is not None and (not isinstance(max_tools, int) or isinstance(max_tools, bool)
                                      or max_tools < 1):
            raise ValueError(f"max_tools must be a positive int or None, not {max_tools!r}")
        if rerank_score is not None:
            rerank_score = float(rerank_score)
        self.selector = selector if selector is not None else BM25Selector()
        self.max_tools = max_tools if max_tools is not None else DEFAULT_MAX_TOOLS
        self.encoding = check_encoding(encoding)
        self.rerank_score = rerank_score
        self.cache = CatalogCache(cache_size)
        self._memos = Memos()

    # -- the two entry points ------------------------------------------------

    def prune(self, tools: Sequence[Tool], query: str, ctx: Context = None) -> PruneResult:
        """Prunes `tools` (a list of tool definitions in the Anthropic, MCP
        or OpenAI forms) for the user's message `query`, under the policy
        context `ctx` (a ``PolicyContext``, a dict such as {"system_policy":
        "prune_all"}, or None for the runtime defaults). Returns a
        ``PruneResult``. When nothing in the message matches the tools the
        policies let be pruned, they are sent unpruned rather than left out,
        and ``result.report.fallback`` says so. Raises TypeError for
        arguments of the wrong type and ValueError for tools that cannot be
        pruned (each named), unknown policies, or a selector that returns
        bad scores."""
        return self._prune(tools, query, ctx)

    def _prune(self, tools: Sequence[Tool], query: str, ctx: Context = None, *,
               bonus: Mapping[str, float] | None = None) -> PruneResult:
        """``prune``, with `bonus`: tool name to a number added to the score
        of every entry of that tool (under the prune_all policies, to its
        whole-tool score) before the tools are chosen. Whole-request pruning
        passes what the conversation says about each tool this way."""
        if not isinstance(query, str):
            raise TypeError(f"query must be a str, not {type(query).__name__}")
        request = Request(tools, self._memos)
        context = as_context(ctx)
        with using_encoding(self.encoding) as fingerprint:
            return _Run(self, request, context, fingerprint).prune(query, bonus)

    def prune_from_names(self, tools: Sequence[Tool], survivors: Mapping[str, Any], ctx: Context = None) -> PruneResult:
        """Prunes `tools` to what a language model named: `survivors` is
        {"tools": [names], "properties": {name: ["a", "b.c", ...]},
        "enums": [values]} ("tools" required). Tools that pass through under
        `ctx` come back unchanged; the others are recomposed by
        ``recompose_tools_from_names``, and a tool under an optional-pruning
        policy that the answer leaves out keeps its required properties, as
        under ``prune``. An answer that names none of the tools to prune
        sends them unpruned (``result.report.fallback``). Raises as
        ``prune`` does, and ValueError for survivors without a "tools"
        list."""
        request = Request(tools, self._memos)
        context = as_context(ctx)
        with using_encoding(self.encoding) as fingerprint:
            return _Run(self, request, context, fingerprint).from_names(survivors)

    def prune_request(self, request: Any, ctx: Any = None, *,
                      settings: RequestSettings | None = None) -> PrunedRequest:
        """Prunes the tools of a request body for its conversation: an
        Anthropic Messages, OpenAI Chat Completions or OpenAI Responses body,
        recognised from its members. Returns a ``PrunedRequest``: `request`,
        a new body (every member but "tools" as given; the caller's body is
        not changed), and `report`. Tools the conversation called and a tool
        `tool_choice` names are sent whole; tools that are not functions
        pass through; a body without function tools, or whose `tool_choice`
        is "none", comes back as it was. `settings` (a ``RequestSettings``)
        tunes how the conversation is read. Raises TypeError for a body that
        is not a dict and ValueError for one of no known shape, besides what
        ``prune`` raises."""
        return prune_body(self, request, ctx, settings)

    def clear_cache(self) -> None:
        """Forgets the built catalogs."""
        self.cache.clear()


class _Run:
    """One call of the pipeline."""

    def __init__(self, pruner: Pruner, request: Request, context: Any, fingerprint: tuple[int, ...]):
        self.pruner = pruner
        self.request = request
        self.context = context
        self.fingerprint = fingerprint
        self.context_key = context_key(context)
        self.stashed: dict[str, str] = {}  # the tools that pass through, name to name

    # -- steps 1 and 2 -------------------------------------------------------

    def _catalog(self) -> BuiltCatalog | None:
        """The catalog of the tools that do not pass through (None when all
        of them do)."""
        request = self.request
        classified = (request.key, self.context_key) if request.key is not None else None
        found = self.pruner._memos.classified.get(classified) if classified else None
        if found is None:
            names = []
            if not _native.request_pass_through(self.context, request.stubs):
                names = [s["name"] for s in _native.tools_for_catalog(self.context, request.stubs)]
            catalogued = set(names)
            stashed = {name: name for name in request.names if name not in catalogued}
            # The catalog's key: the request's when every tool is in it.
            key = request.key if not stashed else content_key(self._originals(names))
            found = (names, stashed, key)
            if classified:
                self.pruner._memos.classified.put(classified, found)
        names, self.stashed, key = found
        if not names:
            return None

        def build() -> BuiltCatalog:
            originals = self._originals(names)
            return BuiltCatalog(originals, [to_catalog_tool(t) for t in originals])

        return self.pruner.cache.get(None if key is None else (key, self.fingerprint, path_settings()), build)

    def _originals(self, names: list[str]) -> list[Any]:
        """The request's tools of these names, as given."""
        request = self.request
        return [request.tools[request.position[name]] for name in names]

    # -- steps 3 to 6 --------------------------------------------------------

    def _scores(self, built: BuiltCatalog, query: str, wanted: list[int]) -> Any:
        """The selector's scores as a NumPy array indexed by entry position
        (those outside the `wanted` positions may be left at 0.0)."""
        import numpy as np

        selector = self.pruner.selector
        prepare = getattr(selector, "prepare", None)
        if callable(prepare):
            scores = checked_scores(built.prepared(selector, prepare)(query), len(built.entries))
            return np.asarray(scores, dtype=np.float64)
        out = np.zeros(len(built.entries), dtype=np.float64)
        out[wanted] = checked_scores(selector(query, built.selector_entries(wanted)), len(wanted))
        return out

    def prune(self, query: str, bonus: Mapping[str, float] | None = None) -> PruneResult:
        import numpy as np  # imported on first use, as the selector does: the package imports quickly

        built = self._catalog()
        if built is None:
            return self._result(None, {}, None)
        context = self.context
        plan: _Plan = built.for_context(self.context_key, lambda: _Plan(built, context))
        scores = self._scores(built, query, plan.wanted)
        if bonus:
            scores = _with_bonus(built, scores, bonus)
        threshold = self.pruner.rerank_score
        if threshold is None:
            threshold = _native.runtime_rerank_score()
        # The best-scored tools of those kept or dropped whole, ties in catalog
        # order; each kept only when it also reaches the threshold.
        tool_scores = scores[plan.whole_positions]
        best = np.argsort(-tool_scores, kind="stable")[:self.pruner.max_tools]
        best = best[tool_scores[best] >= threshold].tolist()
        chosen = sorted(plan.always + [i for b in best for i in plan.json_of_tool[plan.whole[b]]])
        chosen_json = [plan.json[i] for i in chosen]
        chosen_scores = scores[[position for _, position in chosen_json]].tolist()
        selected = [{**entry, "score": score} for (entry, _), score in zip(chosen_json, chosen_scores)]
        # An enum value missing from the scores counts as scored 0.0, so only
        # the matched ones need to travel.
        md_scores = scores[plan.md_positions]
        matched = np.flatnonzero(md_scores > 0.0)
        matched_md = [{**plan.md_entries[i], "score": score}
                      for i, score in zip(matched.tolist(), md_scores[matched].tolist())]
        merged = _native.merge_catalog({"json": selected, "md": matched_md}, plan.pinned) if plan.pinned \
            else {"json": selected, "md": matched_md}

        tool_of = built.tool_of_path
        entries = _native.filter_recompose_json_entries(merged["json"], context, threshold)
        if _native.needs_description_reinstate(context):
            entries = _native.append_description_reinstate_entries(entries, built.catalog, built.index, context)
        kept = dict.fromkeys(tool_of.get(e.get("file_path"), "") for e in entries)
        kept.pop("", None)
        fallback = [e for e in selected if tool_of[e["file_path"]] in kept]
        stage = getattr(self.pruner.selector, "stage", "rerank")
        # The handle keeps what the module derives from the catalog, so each
        # step below costs what the request's entries and tools cost.
        index = built.index
        entries = _native.mitigate_empty_optional_properties(entries, index, context, {"json": fallback}, [stage])
        preserve = sorted(set(merged.get("system_required_enum_values", []))
                          | set(merged.get("mcp_required_enum_values", [])))
        data = {"json": entries, "md": merged["md"]}
        pruned = _native.retrieve_tools(data, index, False, preserve or None, scoring_context(context))
        pruned = _native.drop_recomposed_tools_with_empty_properties(pruned, index, context)

        def removed() -> dict[str, list[dict[str, Any]]]:
            return _native.removed_chunks(built.catalog, data)

        return self._result(built, {tool["name"]: tool for tool in pruned}, removed, NOTHING_MATCHED)

    def from_names(self, survivors: Mapping[str, Any]) -> PruneResult:
        built = self._catalog()
        if built is None:
            return self._result(None, {}, None)
        survivors = keep_required_of_unnamed(survivors, built.tool_ids, self.context)
        pruned = _native.recompose_tools_from_names(built.tools, survivors, self.context)
        pruned = _native.drop_recomposed_tools_with_empty_properties(pruned, built.index, self.context)

        def removed() -> dict[str, list[dict[str, Any]]]:
            return _native.removed_chunks(built.catalog, _native.resolve_survivors_from_names(built.index, survivors))

        return self._result(built, {tool["name"]: tool for tool in pruned}, removed, NONE_NAMED)

    # -- step 6 --------------------------------------------------------------

    def _stashed_tokens(self, stashed: Sequence[str]) -> dict[str, int]:
        """The tokens of the tools that pass through, by name."""
        request = self.request
        key = (request.key, self.context_key, self.fingerprint) if request.key is not None else None
        found = self.pruner._memos.tokens.get(key) if key else None
        if found is None:
            found = {name: _native.count_json_tokens(request.tools[request.position[name]]) for name in stashed}
            if key:
                self.pruner._memos.tokens.put(key, found)
        return found

    def _result(self, built: BuiltCatalog | None, pruned: dict[str, Any], removed: Any,
                empty_reason: str | None = None) -> PruneResult:
        """The tools to send, in the request's order, and the report.
        `pruned` maps names to recomposed tools; a tool outside the catalog
        passed through, one of the catalog missing from `pruned` was
        dropped. `empty_reason` is what the empty-result fallback reports
        when it applies."""
        request = self.request
        stashed = self.stashed
        fallback = empty_result_fallback(pruned, built.tool_ids if built is not None else [], empty_reason)
        unpruned: dict[str, str] = {}
        if fallback is not None:
            assert built is not None
            unpruned, removed = {name: name for name in built.tool_ids}, None
        # Only the tools sent take part in the merge: it drops every other one.
        sent_stubs = sorted(set(pruned).union(stashed, unpruned), key=request.position.__getitem__)
        order = _native.merge_tools_preserving_order([request.stubs[request.position[name]] for name in sent_stubs],
                                                     {name: name for name in pruned}, {**stashed, **unpruned})
        sent: dict[str, Any] = {}
        for name in order:
            original = request.tools[request.position[name]]
            sent[name] = original if name in stashed or name in unpruned else restore(original, pruned[name])
        # Token counts are taken now, under this call's encoding; the rows of
        # the report are laid out when it is first read.
        tokens_before = built.tokens_before if built is not None else {}
        before = {**self._stashed_tokens(list(stashed)), **{name: tokens_before[name] for name in unpruned}}
        after = {name: _native.count_json_tokens(tool) for name, tool in sent.items() if name not in before}

        def rows() -> list[ToolTokens]:
            out = []
            for name in request.names:
                if name in before:
                    out.append(ToolTokens(name, PASSED_THROUGH, before[name], before[name]))
                elif name in after:
                    out.append(ToolTokens(name, PRUNED, tokens_before[name], after[name]))
                else:
                    out.append(ToolTokens(name, DROPPED, tokens_before[name], 0))
            return out

        return PruneResult(list(sent.values()), PruneReport(rows, self.pruner.encoding, removed, fallback))


# -- the empty-result fallback -------------------------------------------------
#
# A message that matches nothing ("ok", "thanks!", an empty text) or a named
# answer that names none of the request's tools would leave out every tool
# the policies let be pruned, and the model would get a request without
# them. That never happens: when none of those tools comes out, all of them
# are sent as given (reported "passed through"), and the report says why in
# `PruneReport.fallback`. Tools kept by their policy (required properties
# under prune_optional, always_include) count as coming out: the request is
# then not bare.

NOTHING_MATCHED = "nothing in the message matched the tools, so they were sent unpruned"
NONE_NAMED = "the answer named none of the tools, so they were sent unpruned"


def empty_result_fallback(pruned: Mapping[str, Any], catalogued: Sequence[str], reason: str | None) -> str | None:
    """`reason` when the fallback applies: the request had tools to prune
    (`catalogued`) and none of them came out (`pruned` is empty); else
    None."""
    return reason if catalogued and not pruned else None


def keep_required_of_unnamed(survivors: Mapping[str, Any], tool_ids: Sequence[str], context: Any) -> Mapping[str, Any]:
    """The named answer with the tools under the optional-pruning policies
    added to its "tools" when it leaves them out: such a tool keeps its
    required properties whatever the selection step says, in a named answer
    as in a scored one."""
    named = survivors.get("tools") if isinstance(survivors, Mapping) else None
    if not isinstance(named, (list, tuple)):
        return survivors  # the module names the fault
    given = set(name for name in named if isinstance(name, str))
    missing = [t for t in tool_ids if t not in given
               and _native.scoring_policy(_native.effective_policy(context, t)) == "prune_optional"]
    return {**survivors, "tools": [*named, *missing]} if missing else survivors


def _with_bonus(built: BuiltCatalog, scores: Any, bonus: Mapping[str, float]) -> Any:
    """A copy of `scores` with each tool's bonus added to all of its
    entries (its chunks and its tool entry); names outside the catalog are
    skipped."""
    import numpy as np

    positions = built.for_context("entries of each tool", lambda: _entries_of_tools(built))
    scores = np.array(scores, dtype=np.float64)
    for name, extra in bonus.items():
        found = positions.get(name)
        if found is not None and extra:
            scores[found] += float(extra)
    return scores


def _entries_of_tools(built: BuiltCatalog) -> dict[str, Any]:
    import numpy as np

    out: dict[str, list[int]] = {tool: [position] for tool, position in built.tool_position.items()}
    for path, tool in built.tool_of_path.items():
        if tool in out:
            out[tool].append(built.position_of_path[path])
    return {tool: np.asarray(found, dtype=np.intp) for tool, found in out.items()}


class _Plan:
    """What steps 3 and 4 take from a catalog under one policy context,
    worked out once per catalog and context: the partition, the tools kept
    or dropped whole (their root chunk is scored: the prune_all policies)
    and the chunk entries of each, so that a request goes over the entries
    it keeps rather than the whole catalog."""

    def __init__(self, built: BuiltCatalog, context: Any):
        import numpy as np

        if _native.catalog_needs_partition(built.root_stubs, context):
            processed, self.pinned = _native.partition_catalog(built.catalog, context)
        else:
            processed, self.pinned = built.catalog, {}
        position, tool_of = built.position_of_path, built.tool_of_path
        # (entry as it travels, position among the scored entries). An entry
        # travels as its path alone (an enum value's with its text), the
        # score added per request: the steps after scoring attribute a chunk
        # by its path, and recomposition takes a chunk missing from the
        # entries from the catalog, where it is the same. The empty-optional
        # mitigation then finds a root chunk's properties empty exactly when
        # the catalog's root file has them empty, which it checks as well.
        # The module steps convert far less on every request.
        self.json = [({"file_path": e["file_path"]}, position[e["file_path"]]) for e in processed["json"]]
        if self.pinned:
            self.pinned = {**self.pinned, "json": [{"file_path": e["file_path"]} for e in self.pinned["json"]]}
        self.md_entries = [{"file_path": e["file_path"], "content": e["content"]} for e in processed["md"]]
        self.md_positions = np.asarray([position[e["file_path"]] for e in self.md_entries], dtype=np.intp)
        self.whole = [tool_of[e["file_path"]] for e in processed["json"] if e["file_path"] in built.root_paths]
        self.whole_positions = np.asarray([built.tool_position[t] for t in self.whole], dtype=np.intp)
        whole = set(self.whole)
        self.json_of_tool: dict[str, list[int]] = {t: [] for t in self.whole}  # indexes into self.json
        self.always: list[int] = []  # the entries of the other tools
        for i, (entry, _) in enumerate(self.json):
            tool = tool_of[entry["file_path"]]
            (self.json_of_tool[tool] if tool in whole else self.always).append(i)
        self.wanted = [p for _, p in self.json] + self.md_positions.tolist() + self.whole_positions.tolist()


_SHARED_CACHE = CatalogCache()
_SHARED_MEMOS = Memos()
_SHARED_SELECTOR = BM25Selector()


def prune(tools: Sequence[Tool], query: str, *, ctx: Context = None, max_tools: int | None = None,
          selector: Selector | None = None, encoding: Encoding | None = None) -> PruneResult:
    """Prunes a request's tools to what the user's message needs.

        result = velthorn.prune(tools, "Is it warm in Lisbon today?")
        result.tools                  # the tools to send
        print(result.report.table())  # tokens per tool, before and after

    - `tools`: the request's tool definitions, a list of dicts in the
      Anthropic (``input_schema``), MCP (``inputSchema``) or OpenAI forms
      (``{"type": "function", "function": {...}}`` or flat with
      ``parameters``). Each comes back in its form, with its other members,
      in its place in the request.
    - `query`: the user's message.
    - `ctx`: the policies, a ``ContextDict`` such as {"system_policy":
      "prune_all", "mcp_policy": "prune_all", "per_tool": {"name":
      "always_include"}}, a ``velthorn._native.PolicyContext``, or None for
      the defaults: system tools "prune_optional" (each keeps its required
      properties and the optional ones the message matches), MCP tools
      (named "mcp__...") "prune_all" (only the best-matching tools are
      sent, whole). "always_include" sends a tool as given; the two
      "..._descriptions" policies score like their base policy and give cut
      properties back without their descriptions.
    - `max_tools`: under the prune_all policies at most this many tools are
      kept, the best-scored first (default ``DEFAULT_MAX_TOOLS``, 10).
    - `selector`: the selection step, any ``selector(query, entries)``
      returning a score in [0, 1] per catalog entry (``velthorn.Selector``);
      default a shared ``BM25Selector``.
    - `encoding`: the token encoding of the report, an encoding's name or a
      model's ("gpt-4o"); None keeps the process's setting (cl100k_base
      unless configured).

    Returns a ``PruneResult``: `tools`, the tools to send, and `report`, a
    ``PruneReport`` of tokens before and after per tool and in total. A
    message that matches none of the tools the policies let be pruned
    sends them unpruned rather than leaving them out, and
    `report.fallback` says so.

    Raises TypeError for arguments of the wrong type and ValueError for
    tools that cannot be pruned (each named), unknown policies or
    encodings, or a selector that returns bad scores.

    Calls share one cache of built catalogs (and what is kept about the
    requests seen), so a loop over requests with the same tools builds
    their catalog once; ``Pruner`` holds settings and a cache of its own."""
    pruner = Pruner(selector=_SHARED_SELECTOR if selector is None else selector, max_tools=max_tools,
                    encoding=encoding, cache_size=0)
    pruner.cache = _SHARED_CACHE
    pruner._memos = _SHARED_MEMOS
    return pruner.prune(tools, query, ctx)
