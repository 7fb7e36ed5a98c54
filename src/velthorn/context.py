"""The request's policy context, as the pipeline takes it from a caller.

The module accepts a ``PolicyContext`` or a dict and quietly ignores what it
does not understand: a misspelt policy leaves the default in force. A caller
of the pipeline hears about it instead: ``as_context`` checks a dict's keys
and policy names and raises ValueError for anything it would not use.
"""

from __future__ import annotations

from collections.abc import Mapping
from typing import Any

from velthorn import _native

__all__ = ["as_context", "context_key", "options_context", "scoring_context"]

_DICT_KEYS = ("system_policy", "mcp_policy", "per_tool", "tool_kind")
_TOOL_KINDS = (None, "system", "mcp")


def _check_policy(where: str, value: Any) -> str:
    if not isinstance(value, str):
        raise TypeError(f"{where} must be a policy name (str), not {type(value).__name__}")
    if value not in _native.tool_policies():
        raise ValueError(f"invalid policy: {value} (in {where}; one of {', '.join(_native.tool_policies())})")
    return value


def as_context(ctx: Any) -> Any:
    """A new ``PolicyContext`` for `ctx`: None gives the defaults of the
    runtime settings; a ``PolicyContext`` is copied; a dict may hold
    "system_policy", "mcp_policy", "per_tool" (tool name to policy) and
    "tool_kind" ("system", "mcp" or None). Raises TypeError for another type
    and ValueError for an unknown key, policy or kind."""
    if ctx is None:
        return _native.PolicyContext()
    if isinstance(ctx, _native.PolicyContext):
        return _copy(ctx, lambda policy: policy)
    if not isinstance(ctx, Mapping):
        raise TypeError(f"ctx must be a PolicyContext, a dict or None, not {type(ctx).__name__}")
    unknown = [key for key in ctx if key not in _DICT_KEYS]
    if unknown:
        raise ValueError(f"unknown ctx key: {unknown[0]!r} (one of {', '.join(_DICT_KEYS)})")
    context = _native.PolicyContext(
        system_policy=_check_policy("system_policy", ctx["system_policy"]) if "system_policy" in ctx else None,
        mcp_policy=_check_policy("mcp_policy", ctx["mcp_policy"]) if "mcp_policy" in ctx else None,
    )
    per_tool = ctx.get("per_tool")
    if per_tool is not None:
        if not isinstance(per_tool, Mapping):
            raise TypeError(f"per_tool must be a dict of tool names to policies, not {type(per_tool).__name__}")
        for name, policy in per_tool.items():
            if not isinstance(name, str):
                raise TypeError(f"per_tool keys must be tool names (str), not {type(name).__name__}")
            _check_policy(f"per_tool[{name!r}]", policy)
        context.per_tool = dict(per_tool)
    kind = ctx.get("tool_kind")
    if kind not in _TOOL_KINDS:
        raise ValueError(f"invalid tool_kind: {kind!r} (one of 'system', 'mcp' or None)")
    context.tool_kind = kind
    return context


def options_context(system_policy: str | None, mcp_policy: str | None) -> dict[str, str]:
    """The context dict of a command's --policy-system and --policy-mcp
    options: the policies given, the runtime defaults for the others."""
    ctx: dict[str, str] = {}
    if system_policy:
        ctx["system_policy"] = system_policy
    if mcp_policy:
        ctx["mcp_policy"] = mcp_policy
    return ctx


def context_key(ctx: Any) -> tuple[Any, ...]:
    """A hashable value that contexts with the same policies share."""
    return (ctx.system_policy, ctx.mcp_policy, tuple(sorted(ctx.per_tool.items())), ctx.tool_kind)


def _copy(ctx: Any, policy_of: Any) -> Any:
    copy = _native.PolicyContext(system_policy=policy_of(ctx.system_policy), mcp_policy=policy_of(ctx.mcp_policy))
    copy.per_tool = {name: policy_of(policy) for name, policy in ctx.per_tool.items()}
    copy.tool_kind = ctx.tool_kind
    return copy


def scoring_context(ctx: Any) -> Any:
    """A copy of `ctx` with every description policy replaced by the policy
    it scores like (prune_optional_descriptions by prune_optional,
    prune_all_descriptions by prune_all).

    Recomposition from a catalog reinstates descriptions itself under a
    context with description policies; the pipeline reinstates them as a
    step of its own, before the empty-optional mitigation, and so recomposes
    under this context: reinstating twice would give a tool under
    prune_all_descriptions back every optional property it lost."""
    return _copy(ctx, _native.scoring_policy)
