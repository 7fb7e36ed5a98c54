"""The types of the package's public calls, for type checkers.

    import velthorn

    ctx: velthorn.ContextDict = {"system_policy": "prune_all"}
    velthorn.prune(tools, "Paris weather", ctx=ctx, encoding="gpt-4o")

With them a checker such as mypy refuses the common mistakes before a run:
a path where the tools go, a policy or encoding name that does not exist,
a selector that does not take the query and the entries.
"""

from __future__ import annotations

from collections.abc import Mapping
from typing import Any, Literal, TypedDict, Union

from velthorn._native import PolicyContext
from velthorn.models import EncodingName, ModelName

__all__ = ["Context", "ContextDict", "Encoding", "EncodingName", "ModelName", "Policy", "Tool", "ToolKind"]

Policy = Literal["always_include", "prune_optional", "prune_all", "prune_optional_descriptions",
                 "prune_all_descriptions"]
ToolKind = Literal["system", "mcp"]
# An encoding's name, or the name of a model that counts with one (a dated
# variant such as "gpt-4o-2024-08-06" is resolved at run time too).
Encoding = Union[EncodingName, ModelName]
# One tool definition in the Anthropic, MCP or OpenAI form.
Tool = Mapping[str, Any]


class ContextDict(TypedDict, total=False):
    """A request's policies as a dict: one per tool family (MCP tools are
    those named "mcp__..."), overrides by tool name, and a family every tool
    without an override counts as."""

    system_policy: Policy
    mcp_policy: Policy
    per_tool: Mapping[str, Policy]
    tool_kind: ToolKind | None


Context = Union[PolicyContext, ContextDict, None]
