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
        if not isinstance(query, str):
            raise TypeError(f"query must be a str, not {type(query).__name__}")
        request = Request(tools, self._memos)
        context = as_context(ctx)
        return _Run(self, request, context, token_setting(self.encoding)).prune(query)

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
        out[wanted] = checked_scores(selector(query, [built.entries[p] for p in wanted]), len(wanted))
        return out

    def prune(self, query: str) -> PruneResult:
        import numpy as np  # imported on first use, as the selector does: the package imports quickly

        built = self._catalog()
        if built is None:
            return self._result(None, {}, None)
        context = self.context
        plan: _Plan = built.for_context(self.context_key, lambda: _Plan(built, context))
        scores = self._scores(built, query, plan.wanted)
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
