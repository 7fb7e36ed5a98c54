"""The pruning pipeline: a request's tools and the user's message in, the
pruned tools and what was saved out.

One call of ``Pruner.prune``:

1. classifies the tools under the request's policies and sets aside those
   that pass through (``request_pass_through``, ``tools_for_catalog``);
2. builds the catalog of the others in the call's token setting, or takes
   it from the cache;
3. scores the catalog's entries with the selector;
4. hands the scores to the engine (``velthorn._engine.prune``), which runs
   the rest without the interpreter lock over the catalog it prepared once
   per policy context: the choice of whole tools under the prune_all
   policies, the merge with the pinned part, rerank survival, description
   reinstatement, the empty-optional mitigation, recomposition, the drop
   of tools that came out empty (``velthorn.stepwise`` spells these out as
   functions of ``velthorn._native``), and puts each recomposed tool back in
   the form it was given (by the pair ``formats.sent_form`` gives per tool)
   and counts its tokens;
5. puts every tool back in its place in the request (the order
   ``merge_tools_preserving_order`` gives) and lays out the report.
"""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from typing import Any

from velthorn import _native, tool_facts
from velthorn.catalog_cache import BuiltCatalog, CatalogCache, content_key, count_tools, path_settings
from velthorn.context import as_context, context_key
from velthorn.encoding import TokenSetting, check_encoding, token_setting
from velthorn.engine import engine
from velthorn.formats import restore
from velthorn.report import DROPPED, PASSED_THROUGH, PRUNED, PruneReport, ToolTokens
from velthorn.request import Memos, Request
from velthorn.request_pruning import PrunedRequest, RequestSettings, prune_body
from velthorn.selectors import BM25Selector, Selector, catalog_indexer, checked_scores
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

    __slots__ = ("tools", "report", "_named")

    def __init__(self, tools: list[Any], report: PruneReport, named: dict[str, Any] | None = None):
        self.tools = tools
        self.report = report
        # Name to tool for the tools sent, in their order, when the pruning
        # had it at hand (whole-request pruning reads it: read only).
        self._named = named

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
      such as "gpt-4o" (``velthorn.encoding_for_model``). The pruner counts
      in it without touching the process-wide tokenizer setting, so pruners
      of different encodings run side by side. None counts in the process
      setting as it stands when a call starts.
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
               bonus: Mapping[str, float] | None = None, tools_key: bytes | None = None) -> PruneResult:
        """``prune``, with `bonus`: tool name to a number added to the score
        of every entry of that tool (under the prune_all policies, to its
        whole-tool score) before the tools are chosen. Whole-request pruning
        passes what the conversation says about each tool this way, and
        `tools_key`, the content key of `tools` it made with
        ``self._memos.keys`` (so that the tools are walked once a request)."""
        if not isinstance(query, str):
            raise TypeError(f"query must be a str, not {type(query).__name__}")
        request = Request(tools, self._memos, tools_key)
        context = as_context(ctx)
        return _Run(self, request, context, token_setting(self.encoding)).prune(query, bonus)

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
        return _Run(self, request, context, token_setting(self.encoding)).from_names(survivors)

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

    def __init__(self, pruner: Pruner, request: Request, context: Any, setting: TokenSetting):
        self.pruner = pruner
        self.request = request
        self.context = context
        self.setting = setting  # every count of the call is in it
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
        # What a build depends on besides the tools (a tool's part is kept
        # per setting of the build, the catalog cached under it).
        settings = (self.setting, path_settings())

        def build() -> BuiltCatalog:
            originals, facts = self._originals(names), self._facts(names)

            def count(tools: Sequence[Any], setting: TokenSetting) -> list[int]:
                return tool_facts.tokens(tools, facts, setting, count_tools)

            parts = tool_facts.parts(facts, settings)
            built = BuiltCatalog(originals, tool_facts.catalog_forms(originals, facts), self.setting, count, parts)
            tool_facts.keep_parts(facts, settings, parts)
            return built

        return self.pruner.cache.get(None if key is None else (key, *settings), build)

    def _originals(self, names: list[str]) -> list[Any]:
        """The request's tools of these names, as given."""
        request = self.request
        return [request.tools[request.position[name]] for name in names]

    def _facts(self, names: list[str]) -> list[Any]:
        """What is known of the request's tools of these names alone."""
        request = self.request
        facts = request.facts
        return [facts[request.position[name]] for name in names]

    # -- steps 3 to 6 --------------------------------------------------------

    def _scores(self, built: BuiltCatalog, query: str) -> Any:
        """The selector's scores as a NumPy array indexed by entry position
        (a selector without `prepare` scores only the entries the request's
        policies have scored; the others stay at 0.0)."""
        import numpy as np  # imported on first use, as the selector does: the package imports quickly

        selector = self.pruner.selector
        index_catalog = catalog_indexer(selector)
        if index_catalog is not None:
            return built.kept_for(selector, lambda: index_catalog(built.index))(query)
        prepare = getattr(selector, "prepare", None)
        if callable(prepare):
            scores = checked_scores(built.prepared(selector, prepare)(query), len(built.entries))
            return np.asarray(scores, dtype=np.float64)
        wanted = built.for_context(self.context_key, lambda: engine.scored_positions(built.index, self.context))
        out = np.zeros(len(built.entries), dtype=np.float64)
        out[wanted] = checked_scores(selector(query, built.selector_entries(wanted)), len(wanted))
        return out

    def prune(self, query: str, bonus: Mapping[str, float] | None = None) -> PruneResult:
        built = self._catalog()
        if built is None:
            return self._result(None, {}, None)
        scores = self._scores(built, query)
        if bonus:
            scores = _with_bonus(built, scores, bonus)
        threshold = self.pruner.rerank_score
        if threshold is None:
            threshold = _native.runtime_rerank_score()
        stage = getattr(self.pruner.selector, "stage", "rerank")
        # Steps 3 to 6 in one call of the engine, over the catalog prepared
        # once (velthorn.stepwise spells them out as module functions).
        request = (built.index, scores, self.context, self.pruner.max_tools, threshold, stage)

        def removed() -> dict[str, list[dict[str, Any]]]:
            return _native.removed_chunks(built.catalog, engine.prune(*request, selection=True))

        (forms,) = built.for_context("sent forms", lambda: (self._sent_forms(built),))
        if forms is None:
            pruned = engine.prune(*request)
            return self._result(built, {tool["name"]: tool for tool in pruned}, removed, NOTHING_MATCHED)
        # The engine also puts each recomposed tool back in its form and
        # counts it: only the report is laid out here.
        sent, tokens = engine.prune(*request, sent=(forms, self.request.tools, self.request.position))
        return self._result(built, sent, removed, NOTHING_MATCHED, tokens)

    def _sent_forms(self, built: BuiltCatalog) -> Any:
        """What the engine needs to send the catalog's tools as they were
        given (``engine.sent_forms``), or None when it cannot keep them
        (they are then restored and counted here)."""
        originals = self._originals(built.tool_ids)
        try:
            forms = tool_facts.sent_forms(originals, self._facts(built.tool_ids))
            return engine.sent_forms(built.tool_ids, originals, forms, built.setting)
        except Exception:  # a tool this thread cannot take over; counting it here raises what it raises
            return None

    def from_names(self, survivors: Mapping[str, Any]) -> PruneResult:
        built = self._catalog()
        if built is None:
            return self._result(None, {}, None)
        survivors = keep_required_of_unnamed(survivors, built.tool_ids, self.context)
        pruned = engine.recompose_tools_from_names(built.index, survivors, self.context)
        pruned = _native.drop_recomposed_tools_with_empty_properties(pruned, built.index, self.context)

        def removed() -> dict[str, list[dict[str, Any]]]:
            return _native.removed_chunks(built.catalog, _native.resolve_survivors_from_names(built.index, survivors))

        return self._result(built, {tool["name"]: tool for tool in pruned}, removed, NONE_NAMED)

    # -- step 6 --------------------------------------------------------------

    def _stashed_tokens(self, stashed: Sequence[str]) -> dict[str, int]:
        """The tokens of the tools that pass through, by name."""
        request = self.request
        key = (request.key, self.context_key, self.setting) if request.key is not None else None
        found = self.pruner._memos.tokens.get(key) if key else None
        if found is None:
            names = list(stashed)
            counts = tool_facts.tokens(self._originals(names), self._facts(names), self.setting, count_tools)
            found = dict(zip(stashed, counts))
            if key:
                self.pruner._memos.tokens.put(key, found)
        return found

    def _result(self, built: BuiltCatalog | None, pruned: dict[str, Any], removed: Any,
                empty_reason: str | None = None, counted: Mapping[str, int] | None = None) -> PruneResult:
        """The tools to send, in the request's order, and the report.
        `pruned` maps names to recomposed tools; a tool outside the catalog
        passed through, one of the catalog missing from `pruned` was
        dropped. `empty_reason` is what the empty-result fallback reports
        when it applies. With `counted` (name to tokens), the engine has
        already put the tools of `pruned` in their forms and counted them."""
        request = self.request
        stashed = self.stashed
        fallback = empty_result_fallback(pruned, built.tool_ids if built is not None else [], empty_reason)
        unpruned: dict[str, str] = {}
        if fallback is not None:
            assert built is not None
            unpruned, removed = {name: name for name in built.tool_ids}, None
        # The order-preserving merge: every tool sent in its place in the
        # request (the request's names are checked, unique and non-empty, so
        # their positions order them as merge_tools_preserving_order does).
        position = request.position
        tokens_before = built.tokens_before if built is not None else {}
        if counted is not None and not stashed and not unpruned:
            # Every tool sent was recomposed, put in its form and counted.
            sent = {name: pruned[name] for name in sorted(pruned, key=position.__getitem__)}
            before: dict[str, int] = {}
            after: Mapping[str, int] = counted
        else:
            sent = {}
            for name in sorted(set(pruned).union(stashed, unpruned), key=position.__getitem__):
                original = request.tools[position[name]]
                if name in stashed or name in unpruned:
                    sent[name] = original
                else:
                    sent[name] = pruned[name] if counted is not None else restore(original, pruned[name])
            # Token counts are taken now, in this call's setting; the rows
            # of the report are laid out when it is first read.
            before = {**self._stashed_tokens(list(stashed)), **{name: tokens_before[name] for name in unpruned}}
            recomposed = [name for name in sent if name not in before]
            if counted is not None:
                after = {name: counted[name] for name in recomposed}
            else:
                after = dict(zip(recomposed, engine.count_json_tokens([sent[name] for name in recomposed],
                                                                      self.setting)))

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

        return PruneResult(list(sent.values()), PruneReport(rows, self.pruner.encoding, removed, fallback), sent)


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

    scores = np.array(scores, dtype=np.float64)
    where, extras = built.for_context("entries of each tool", lambda: _ToolEntries(built)).added(bonus)
    if len(where):
        scores[where] += extras
    return scores


class _ToolEntries:
    """The entries of each tool of a catalog (its tool entry and its
    chunks), and what a bonus adds to which entries, kept per bonus: a
    conversation sends the same bonus with each request of a turn, and an
    indexed numpy add per tool costs about a microsecond."""

    _MAX_KEPT = 64

    def __init__(self, built: BuiltCatalog):
        import numpy as np

        self._np = np
        out: dict[str, list[int]] = {tool: [position] for tool, position in built.tool_position.items()}
        for path, tool in built.tool_of_path.items():
            if tool in out:
                out[tool].append(built.position_of_path[path])
        self.positions = {tool: np.asarray(found, dtype=np.intp) for tool, found in out.items()}
        self._added: dict[tuple[Any, ...], tuple[Any, Any]] = {}

    def added(self, bonus: Mapping[str, float]) -> tuple[Any, Any]:
        """The entry positions `bonus` raises and by how much (no two
        tools share an entry, so one indexed add does them all)."""
        try:
            key = tuple(bonus.items())
            found = self._added.get(key)
        except TypeError:  # a value that cannot be hashed: worked out each time
            key, found = None, None
        if found is None:
            np = self._np
            chosen = [(self.positions[name], float(extra)) for name, extra in bonus.items()
                      if extra and name in self.positions]
            found = (np.concatenate([where for where, _ in chosen]),
                     np.repeat([extra for _, extra in chosen], [len(where) for where, _ in chosen])) \
                if chosen else (np.empty(0, dtype=np.intp), np.empty(0))
            if key is not None:
                if len(self._added) >= self._MAX_KEPT:
                    self._added.clear()
                self._added[key] = found
        return found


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
