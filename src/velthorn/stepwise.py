"""One request's pruning as a composition of ``velthorn._native`` functions.

The package prunes through its engine, which runs every step below in one
native call; this composition of the module's documented functions is kept
as the reference the engine is checked against, and as a readable account
of what a prune does to a built catalog and the selector's scores:

1. split the catalog into the part the selection step scores and the part
   it must not drop (``partition_catalog``); under the prune_all policies
   choose the `max_tools` best-scored tools as a whole;
2. merge the parts (``merge_catalog``), keep what survives the rerank
   threshold (``filter_recompose_json_entries``), reinstate description-free
   chunks for the description policies
   (``append_description_reinstate_entries``) and take back optional
   properties of tools that would be left without any
   (``mitigate_empty_optional_properties``);
3. recompose (``retrieve_tools``) and drop tools that came out empty
   (``drop_recomposed_tools_with_empty_properties``).
"""

from __future__ import annotations

from typing import Any

from velthorn import _native
from velthorn.catalog_cache import BuiltCatalog
from velthorn.context import scoring_context

__all__ = ["Plan", "prune_stepwise"]


class Plan:
    """What step 1 takes from a catalog under one policy context: the
    partition, the tools kept or dropped whole (their root chunk is scored:
    the prune_all policies) and the chunk entries of each. `wanted` lists
    the positions of the entries a selector scores."""

    def __init__(self, built: BuiltCatalog, context: Any):
        import numpy as np

        if _native.catalog_needs_partition(built.root_stubs, context):
            processed, self.pinned = _native.partition_catalog(built.catalog, context)
        else:
            processed, self.pinned = built.catalog, {}
        position, tool_of = built.position_of_path, built.tool_of_path
        # (entry as it travels, position among the scored entries). An entry
        # travels as its path alone (an enum value's with its text):
        # recomposition takes a chunk missing from the entries from the
        # catalog, where it is the same.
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


def prune_stepwise(built: BuiltCatalog, context: Any, scores: Any, max_tools: int, threshold: float,
                   stage: str, plan: Plan | None = None) -> tuple[list[dict[str, Any]], dict[str, Any]]:
    """The recomposed tools of one request over `built` under `context`
    (a PolicyContext), given the selector's `scores` (a NumPy array indexed
    by entry position), and what was recomposed ({"json", "md"})."""
    import numpy as np

    plan = plan if plan is not None else Plan(built, context)
    # The best-scored tools of those kept or dropped whole, ties in catalog
    # order; each kept only when it also reaches the threshold.
    tool_scores = scores[plan.whole_positions]
    best = np.argsort(-tool_scores, kind="stable")[:max_tools]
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
    index = built.index
    entries = _native.mitigate_empty_optional_properties(entries, index, context, {"json": fallback}, [stage])
    preserve = sorted(set(merged.get("system_required_enum_values", []))
                      | set(merged.get("mcp_required_enum_values", [])))
    data = {"json": entries, "md": merged["md"]}
    pruned = _native.retrieve_tools(data, index, False, preserve or None, scoring_context(context))
    return _native.drop_recomposed_tools_with_empty_properties(pruned, index, context), data
