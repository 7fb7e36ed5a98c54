"""Pruning a whole request body, as an application or an agent sends it to
a model API: the tools pruned for what the conversation is about, every
other member of the body kept as given.

What the request says is used:

- the query comes from the conversation (``conversation_query``);
- tools the conversation already called, and a tool `tool_choice` names,
  are sent whole, as given;
- the tools of each family the conversation works in (a family of a tool
  called or forced, see ``velthorn.families``) get a bonus on their score,
  so that the step before the one asked for is not lost;
- tools that are not functions (server tools, built-in tools) pass through
  untouched, and a body without function tools or whose `tool_choice` is
  "none" comes back as it was given.
"""

from __future__ import annotations

import json
import threading
from collections.abc import Iterable, Mapping
from dataclasses import dataclass, field, fields
from typing import TYPE_CHECKING, Any

from velthorn import _native
from velthorn.catalog_cache import count_tools
from velthorn.context import as_context
from velthorn.conversation import Conversation, content_text, conversation_query, read_conversation
from velthorn.encoding import TokenSetting, token_setting
from velthorn.engine import engine
from velthorn.formats import schema_member, tool_definition, tool_name
from velthorn.report import DROPPED, PASSED_THROUGH, PruneReport, ToolTokens
from velthorn.request import check_tools
from velthorn.request_bodies import RequestBody, RequestShape, is_object
from velthorn.request_signals import ToolSet, family_bonus, family_mates, prerequisites, tool_set, working_families
from velthorn.way_back import FIND_TOOLS, found_tools, search_tool, searches

if TYPE_CHECKING:
    from velthorn.pipeline import Pruner

__all__ = ["PrunedRequest", "RequestSettings", "prune_request"]

# The status in a report of the tool that the way back adds.
ADDED = "added"


@dataclass(frozen=True)
class RequestSettings:
    """How a request's conversation steers the pruning. The defaults were
    chosen by measurement on multi-turn conversations (bench/requests.py).

    - `family_bonus`: added to the score (the best match scores 1.0) of
      every tool of a family the conversation called (or `tool_choice`
      forced) a tool of, before the pruner chooses its tools;
    - `family_slots`: how many more tools of the families the conversation
      works in are sent whole besides those the pruner chose: of the
      families above and of the tool the query matches best, the better
      matched first;
    - `history`: how many user texts before the latest always join the
      query;
    - `min_words`: earlier user texts join the query, newest first, until
      it holds this many words;
    - `with_assistant`: whether the assistant's words since the latest user
      text join the query;
    - `keep_called`: whether tools the conversation called are sent whole;
    - `prerequisites`: whether the lookups that get what the chosen tools'
      required parameters name ("get_symbol_by_name" for a trade's
      "symbol") are sent whole with them (see ``velthorn.request_signals``);
    - `way_back`: whether a request that leaves tools out carries the
      "find_tools" function, by which the model asks for them (see
      ``velthorn.way_back``);
    - `families`: groups of tools the caller declares, family name to tool
      names (they come before the families found from names and
      descriptions).
    """

    family_bonus: float = 0.5
    family_slots: int = 8
    history: int = 1
    min_words: int = 8
    with_assistant: bool = False
    keep_called: bool = True
    prerequisites: bool = True
    way_back: bool = False
    families: Mapping[str, Iterable[str]] | None = field(default=None, compare=False)

    def __post_init__(self) -> None:
        if not self.family_bonus >= 0:
            raise ValueError(f"family_bonus must not be negative, not {self.family_bonus!r}")
        for name in ("history", "min_words", "family_slots"):
            value = getattr(self, name)
            if not isinstance(value, int) or isinstance(value, bool) or value < 0:
                raise ValueError(f"{name} must be a non-negative int, not {value!r}")
        # What a kept plan is looked up by (with every request): its values,
        # hashed in C rather than by the generated ``__hash__``.
        object.__setattr__(self, "_key", _compared_values(self))


def _compared_values(settings: RequestSettings) -> tuple[Any, ...]:
    """The values of the settings that tell settings apart (declared
    families do not: they make every plan afresh)."""
    return tuple(getattr(settings, f.name) for f in fields(settings) if f.compare)


DEFAULT_SETTINGS = RequestSettings()


class PrunedRequest:
    """The outcome of pruning a request body: `request`, the new body to
    send (the caller's is not changed; every member but "tools" is the
    caller's own value), `report`, the ``PruneReport`` of every tool of the
    body, `shape`, the API the body is for (a ``RequestShape``), and
    `query`, the text the tools were scored against."""

    __slots__ = ("request", "_report", "shape", "query", "_outcome")

    def __init__(self, request: dict[str, Any], report: PruneReport | None, shape: RequestShape, query: str,
                 outcome: tuple[Any, ...] | None = None):
        self.request = request
        self._report = report
        self.shape = shape
        self.query = query
        # Without a `report`: the arguments of ``_request_report`` that
        # make it, when first read (most callers send the body and never
        # read it).
        self._outcome = outcome

    @property
    def report(self) -> PruneReport:
        if self._report is None:
            with _REPORT_LOCK:
                if self._report is None:
                    self._report = _request_report(*self._outcome)  # type: ignore[misc]
                    self._outcome = None
        return self._report

    def __repr__(self) -> str:
        return f"PrunedRequest(shape={self.shape.value}, report={self.report!r})"


def _label(tool: Any) -> str:
    """A tool's name in a report: its name, else its type."""
    name = tool_name(tool)
    if name is not None:
        return name
    if is_object(tool) and isinstance(tool.get("type"), str):
        return tool["type"]
    return "?"


def _passing_rows(tools: Iterable[Any], setting: TokenSetting) -> list[ToolTokens]:
    tools = list(tools)
    counts = count_tools(tools, setting) if tools else []
    return [ToolTokens(_label(tool), PASSED_THROUGH, tokens, tokens) for tool, tokens in zip(tools, counts)]


class _Plan:
    """What a request's conversation and tools decide before the pruner
    runs: the `query`, the `anchors` (the tools sent whole whatever the
    pruner makes of them), the `families` the conversation works in and
    the `bonus` of their tools; and, by the tools the pruner chose, the
    tools sent whole besides them (`whole`). Kept for the requests that
    send the same conversation and tools again (an agent sends each of its
    turns' requests a few times, once per tool result): read only once
    made."""

    __slots__ = ("query", "anchors", "families", "bonus", "whole")

    def __init__(self, body: RequestBody, request: Mapping[str, Any], settings: RequestSettings, tools: ToolSet):
        conversation: Conversation = read_conversation(body.shape, request, body.messages)
        self.query = conversation_query(conversation, min_words=settings.min_words, history=settings.history,
                                        with_assistant=settings.with_assistant)
        # The tools forced or called: their families are those the
        # conversation works in, and they are sent whole (the called ones
        # unless the settings say otherwise) whatever the pruner makes of
        # them. They are kept out of its choice rather than passed through
        # by the context: the catalog stays the one of all the request's
        # functions, built once for a whole conversation, and they take
        # none of the places of the best-scored tools.
        position = body.position
        working = [name for name in dict.fromkeys(body.forced + conversation.called) if name in position]
        anchors = working if settings.keep_called else [name for name in working if name in body.forced]
        if settings.way_back:
            # The tools the model asked for through the way back, sent whole.
            asked = [name for need in searches(body.shape, request) for name in found_tools(tools, need)]
            anchors = list(dict.fromkeys(anchors + asked))
        self.anchors = anchors
        self.families = working_families(tools, working)
        self.bonus = family_bonus(tools, self.families, settings.family_bonus, anchors)
        self.whole: dict[tuple[Any, ...], tuple[frozenset[str], list[str]]] = {}

    def whole_with(self, sent: Mapping[str, Any], settings: RequestSettings, tools: ToolSet,
                   position: Mapping[str, int]) -> tuple[frozenset[str], list[str]]:
        """The tools sent whole besides those the pruner chose (`sent`):
        the anchors, mates of the families worked in, prerequisites; and
        the names of all the tools sent, in their order (by `position`)."""
        key = tuple(sent)
        found = self.whole.get(key)
        if found is None:
            whole = self.anchors + family_mates(tools, self.families, self.query, sent, settings.family_slots)
            if settings.prerequisites:
                whole += prerequisites(tools, sent, sent, whole)
            found = (frozenset(whole), sorted(dict.fromkeys([*sent, *whole]), key=position.__getitem__))
            if len(self.whole) >= _PLANS_KEPT:
                self.whole.clear()
            self.whole[key] = found
        return found


# Taken to make a pruned request's report when first read.
_REPORT_LOCK = threading.Lock()

# How many plans a conversation keeps, and how many choices of the pruner a
# plan.
_PLANS_KEPT = 8


def _plan(body: RequestBody, request: Mapping[str, Any], settings: RequestSettings, tools: ToolSet) -> _Plan:
    """The ``_Plan`` of a request: kept with what was read of its messages
    (``RequestBody.messages``, kept while their content stays, and freed
    with it) by the rest of what it is made of: the tools' content key,
    the shape, the text of the instructions beside the messages,
    `tool_choice` and the settings. (Tools that have no content key,
    declared families and the way back make it afresh.)"""
    if body.messages is None or body.tools_key is None or settings.families or settings.way_back:
        return _Plan(body, request, settings, tools)
    beside = request.get("system") if body.shape is RequestShape.ANTHROPIC else \
        request.get("instructions") if body.shape is RequestShape.OPENAI_RESPONSES else None
    key = (body.tools_key, body.shape, beside if type(beside) is str else content_text(beside), tuple(body.forced),
           settings._key)
    plans = body.messages.plans
    found = plans.get(key)
    if found is None:
        found = _Plan(body, request, settings, tools)
        if len(plans) >= _PLANS_KEPT:
            plans.clear()
        plans[key] = found
    return found


def prune_body(pruner: Pruner, request: Any, ctx: Any = None,
               settings: RequestSettings | None = None) -> PrunedRequest:
    """``Pruner.prune_request``: see there."""
    settings = DEFAULT_SETTINGS if settings is None else settings
    if not isinstance(settings, RequestSettings):
        raise TypeError(f"settings must be a RequestSettings, not {type(settings).__name__}")
    body = RequestBody(request, pruner._memos.keys)
    if body.untouched:
        conversation = read_conversation(body.shape, request, body.messages)
        query = conversation_query(conversation, min_words=settings.min_words, history=settings.history,
                                   with_assistant=settings.with_assistant)
        as_context(ctx)  # a bad context is refused all the same
        passing = _passing_rows(body.tools, token_setting(pruner.encoding))
        return PrunedRequest(dict(request), PruneReport(passing, pruner.encoding), body.shape, query)

    functions, names, position = body.function_tools, body.function_names, body.position
    if not body.names_usable:
        check_tools(functions)  # raises, naming each tool that cannot be pruned
    tools = tool_set(names, body.descriptions, settings.families, functions, body.kept)
    plan = _plan(body, request, settings, tools)
    query, anchors = plan.query, plan.anchors
    result = pruner._prune(functions, query, ctx, bonus=plan.bonus or None,
                           tools_key=body.tools_key if functions is body.tools else None)
    inner, fallback = result.report, result.report.fallback
    named: list[str] = []  # the tools sent in place of the pruner's fallback
    sent = result._named if result._named is not None else body.named(result.tools)
    if fallback and anchors:
        # Nothing but the tools the conversation called or forced matched:
        # sending those is no bare request, so the pruner's fallback of
        # sending every tool unpruned is not needed. The tools the context
        # passes through are sent all the same.
        stubs = [{"name": name} for name in names]
        catalogued = {stub["name"] for stub in _native.tools_for_catalog(as_context(ctx), stubs)}
        sent = {name: tool for name, tool in sent.items() if name not in catalogued}
        fallback = None
        named = [name for name in anchors if name in catalogued]
    sent_whole, order = plan.whole_with(sent, settings, tools, position)
    others: list[ToolTokens] = []
    if functions is not body.tools:
        is_function = set(body.functions)
        others = _passing_rows((t for i, t in enumerate(body.tools) if i not in is_function),
                               token_setting(pruner.encoding))

    new_body = body.with_tools(sent, sent_whole, order)
    added: list[ToolTokens] = []
    if settings.way_back and len(order) < len(functions) and FIND_TOOLS not in position:
        # Some were left out: the model gets the way back to them.
        search = search_tool(body.shape)
        new_body["tools"].append(search)
        tokens = engine.count_json_tokens([search], token_setting(pruner.encoding))[0]
        added.append(ToolTokens(FIND_TOOLS, ADDED, 0, tokens))

    return PrunedRequest(new_body, None, body.shape, query,
                         (pruner, ctx, body, inner, others, added, sent_whole, order, named, fallback))


def _request_report(pruner: Pruner, ctx: Any, body: RequestBody, inner: PruneReport, others: list[ToolTokens],
                    added: list[ToolTokens], sent_whole: frozenset[str], order: list[str], named: list[str],
                    fallback: str | None) -> PruneReport:
    """The report of a pruned request body: that of the pruner (`inner`),
    with the tools sent whole (`sent_whole`) passed through, those not in
    `order` dropped, the `others` (tools that are not functions) and the
    tools `added` in their places; `named`, when the pruner's fallback was
    undone, the tools sent in its place."""
    functions, position = body.function_tools, body.position

    def rows() -> list[ToolTokens]:
        is_function, sent_names = set(body.functions), set(order)
        pruned, passing = iter(inner.tools), iter(others)
        out = []
        for i in range(len(body.tools)):
            row = next(pruned) if i in is_function else next(passing)
            if i in is_function and row.name in sent_whole:
                row = ToolTokens(row.name, PASSED_THROUGH, row.before, row.before)
            elif i in is_function and row.name not in sent_names:
                row = ToolTokens(row.name, DROPPED, row.before, 0)
            out.append(row)
        return out + added

    def removed() -> dict[str, list[dict[str, Any]]]:
        # The chunks of a tool sent whole were not cut, whatever the pruner
        # made of it.
        # Where the pruner's fallback was undone it cut nothing: the tools
        # left out are those an answer naming only the tools sent leaves out.
        chunks = pruner.prune_from_names(functions, {"tools": named}, ctx).report.removed_chunks if named \
            else inner.removed_chunks
        # An enum value's entry stands for the value in every tool that
        # has it: one a tool sent whole carries was sent.
        sent_values = _enum_texts(functions[position[name]] for name in sent_whole)
        return {"json": [entry for entry in chunks["json"] if entry.get("id") not in sent_whole],
                "md": [entry for entry in chunks["md"] if entry.get("content") not in sent_values]}

    changed = sent_whole or others or added
    return PruneReport(rows, pruner.encoding, removed, fallback) if changed else inner


def _enum_texts(tools: Iterable[Any]) -> set[str]:
    """The texts of the enum values in these tools' input schemas, as the
    catalog names them: a string as it is, any other value as its compact
    JSON text."""
    out = set()
    for tool in tools:
        member = schema_member(tool)
        for value in _native.collect_enums(tool_definition(tool)[member]) if member is not None else ():
            out.add(value if isinstance(value, str) else
                    json.dumps(value, separators=(",", ":"), ensure_ascii=False, allow_nan=False))
    return out


_DEFAULT_PRUNER: list[Pruner] = []


def prune_request(request: Any, *, ctx: Any = None, pruner: Pruner | None = None,
                  settings: RequestSettings | None = None) -> PrunedRequest:
    """Prunes the tools of a request body (Anthropic Messages, OpenAI Chat
    Completions or OpenAI Responses) for its conversation, as
    ``Pruner.prune_request`` does (see there); without a `pruner`, calls
    share one default ``Pruner`` and its cache of built catalogs."""
    if pruner is None:
        if not _DEFAULT_PRUNER:
            from velthorn.pipeline import Pruner

            _DEFAULT_PRUNER.append(Pruner())
        pruner = _DEFAULT_PRUNER[0]
    return pruner.prune_request(request, ctx, settings=settings)
