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
   reinstatement, the empty-optional mitigation, recomposition and the drop
   of tools that came out empty (``velthorn.stepwise`` spells these out as
   functions of ``velthorn._native``);
5. puts every tool back in its place in the request
   (``merge_tools_preserving_order``), in the form it was given, and counts
   the tokens sent.
"""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from typing import Any

from velthorn import _native
from velthorn.catalog_cache import BuiltCatalog, CatalogCache, content_key, path_settings
from velthorn.context import as_context, context_key
from velthorn.encoding import TokenSetting, check_encoding, token_setting
from velthorn.engine import engine
from velthorn.formats import restore, to_catalog_tool
from velthorn.report import DROPPED, PASSED_THROUGH, PRUNED, PruneReport, ToolTokens
from velthorn.request import Memos, Request
from velthorn.selectors import BM25Selector, checked_scores

__all__ = ["DEFAULT_MAX_TOOLS", "Pruner", "PruneResult", "prune"]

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
      "o200k_base", "p50k_base", "r50k_base" or "gpt2"). The pruner counts
      in it without touching the process-wide tokenizer setting, so pruners
      of different encodings run side by side. None counts in the process
      setting as it stands when a call starts.
    - `rerank_score`: the score an optional property needs to survive under
      prune_optional; None follows the runtime setting (``RERANK_SCORE``,
      0.003 by default).
    - `cache_size`: how many built catalogs to keep (0: none).

    Raises TypeError or ValueError for a bad setting.
    """

    def __init__(self, *, selector: Any = None, max_tools: int | None = None, encoding: str | None = None,
                 rerank_score: float | None = None, cache_size: int = 16):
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

    def prune(self, tools: Sequence[Any], query: str, ctx: Any = None) -> PruneResult:
        """Prunes `tools` (a list of tool definitions in the Anthropic, MCP
        or OpenAI forms) for the user's message `query`, under the policy
        context `ctx` (a ``PolicyContext``, a dict such as {"system_policy":
        "prune_all"}, or None for the runtime defaults). Returns a
        ``PruneResult``. Raises TypeError for arguments of the wrong type and
        ValueError for tools that cannot be pruned (each named), unknown
        policies, or a selector that returns bad scores."""
        return self._prune(tools, query, ctx)

    def _prune(self, tools: Sequence[Any], query: str, ctx: Any = None, *,
               bonus: Mapping[str, float] | None = None) -> PruneResult:
        """``prune``, with `bonus`: tool name to a number added to the score
        of every entry of that tool (under the prune_all policies, to its
        whole-tool score) before the tools are chosen. Whole-request pruning
        passes what the conversation says about each tool this way."""
        if not isinstance(query, str):
            raise TypeError(f"query must be a str, not {type(query).__name__}")
        request = Request(tools, self._memos)
        context = as_context(ctx)
        return _Run(self, request, context, token_setting(self.encoding)).prune(query, bonus)

    def prune_from_names(self, tools: Sequence[Any], survivors: Mapping[str, Any], ctx: Any = None) -> PruneResult:
        """Prunes `tools` to what a language model named: `survivors` is
        {"tools": [names], "properties": {name: ["a", "b.c", ...]},
        "enums": [values]} ("tools" required). Tools that pass through under
        `ctx` come back unchanged; the others are recomposed by
        ``recompose_tools_from_names``. Raises as ``prune`` does, and
        ValueError for survivors without a "tools" list."""
        request = Request(tools, self._memos)
        context = as_context(ctx)
        return _Run(self, request, context, token_setting(self.encoding)).from_names(survivors)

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

        def build() -> BuiltCatalog:
            originals = self._originals(names)
            return BuiltCatalog(originals, [to_catalog_tool(t) for t in originals], self.setting)

        return self.pruner.cache.get(None if key is None else (key, self.setting, path_settings()), build)

    def _originals(self, names: list[str]) -> list[Any]:
        """The request's tools of these names, as given."""
        request = self.request
        return [request.tools[request.position[name]] for name in names]

    # -- steps 3 to 6 --------------------------------------------------------

    def _scores(self, built: BuiltCatalog, query: str) -> Any:
        """The selector's scores as a NumPy array indexed by entry position
        (a selector without `prepare` scores only the entries the request's
        policies have scored; the others stay at 0.0)."""
        import numpy as np  # imported on first use, as the selector does: the package imports quickly

        selector = self.pruner.selector
        prepare = getattr(selector, "prepare", None)
        if callable(prepare):
            scores = checked_scores(built.prepared(selector, prepare)(query), len(built.entries))
            return np.asarray(scores, dtype=np.float64)
        wanted = built.for_context(self.context_key, lambda: engine.scored_positions(built.index, self.context))
        out = np.zeros(len(built.entries), dtype=np.float64)
        out[wanted] = checked_scores(selector(query, [built.entries[p] for p in wanted]), len(wanted))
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
        pruned = engine.prune(*request)

        def removed() -> dict[str, list[dict[str, Any]]]:
            return _native.removed_chunks(built.catalog, engine.prune(*request, selection=True))

        return self._result(built, {tool["name"]: tool for tool in pruned}, removed)

    def from_names(self, survivors: Mapping[str, Any]) -> PruneResult:
        built = self._catalog()
        if built is None:
            return self._result(None, {}, None)
        pruned = engine.recompose_tools_from_names(built.index, survivors, self.context)
        pruned = _native.drop_recomposed_tools_with_empty_properties(pruned, built.index, self.context)

        def removed() -> dict[str, list[dict[str, Any]]]:
            return _native.removed_chunks(built.catalog, _native.resolve_survivors_from_names(built.index, survivors))

        return self._result(built, {tool["name"]: tool for tool in pruned}, removed)

    # -- step 6 --------------------------------------------------------------

    def _stashed_tokens(self, stashed: Sequence[str]) -> dict[str, int]:
        """The tokens of the tools that pass through, by name."""
        request = self.request
        key = (request.key, self.context_key, self.setting) if request.key is not None else None
        found = self.pruner._memos.tokens.get(key) if key else None
        if found is None:
            counts = engine.count_json_tokens([request.tools[request.position[name]] for name in stashed], self.setting)
            found = dict(zip(stashed, counts))
            if key:
                self.pruner._memos.tokens.put(key, found)
        return found

    def _result(self, built: BuiltCatalog | None, pruned: dict[str, Any], removed: Any) -> PruneResult:
        """The tools to send, in the request's order, and the report.
        `pruned` maps names to recomposed tools; a tool outside the catalog
        passed through, one of the catalog missing from `pruned` was
        dropped."""
        request = self.request
        stashed = self.stashed
        # Only the tools sent take part in the merge: it drops every other one.
        sent_stubs = sorted(set(pruned).union(stashed), key=request.position.__getitem__)
        order = _native.merge_tools_preserving_order([request.stubs[request.position[name]] for name in sent_stubs],
                                                     {name: name for name in pruned}, stashed)
        sent: dict[str, Any] = {}
        for name in order:
            original = request.tools[request.position[name]]
            sent[name] = original if name in stashed else restore(original, pruned[name])
        # Token counts are taken now, in this call's setting; the rows of
        # the report are laid out when it is first read.
        before = self._stashed_tokens(list(stashed))
        recomposed = [name for name in sent if name not in stashed]
        after = dict(zip(recomposed, engine.count_json_tokens([sent[name] for name in recomposed], self.setting)))
        tokens_before = built.tokens_before if built is not None else {}

        def rows() -> list[ToolTokens]:
            out = []
            for name in request.names:
                if name in stashed:
                    out.append(ToolTokens(name, PASSED_THROUGH, before[name], before[name]))
                elif name in after:
                    out.append(ToolTokens(name, PRUNED, tokens_before[name], after[name]))
                else:
                    out.append(ToolTokens(name, DROPPED, tokens_before[name], 0))
            return out

        return PruneResult(list(sent.values()), PruneReport(rows, self.pruner.encoding, removed))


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


_SHARED_CACHE = CatalogCache()
_SHARED_MEMOS = Memos()
_SHARED_SELECTOR = BM25Selector()


def prune(tools: Sequence[Any], query: str, *, ctx: Any = None, max_tools: int | None = None,
          selector: Any = None, encoding: str | None = None) -> PruneResult:
    """Prunes `tools` for `query` in one call, as ``Pruner(...).prune`` does
    (see there). Calls share one cache of built catalogs (and what is kept
    about the requests seen) and, when no selector is given, one
    ``BM25Selector``, so a loop over requests with the same tools builds
    their catalog once."""
    pruner = Pruner(selector=_SHARED_SELECTOR if selector is None else selector, max_tools=max_tools,
                    encoding=encoding, cache_size=0)
    pruner.cache = _SHARED_CACHE
    pruner._memos = _SHARED_MEMOS
    return pruner.prune(tools, query, ctx)
