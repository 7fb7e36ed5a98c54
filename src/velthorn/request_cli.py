"""``velthorn prune-request REQUEST.json [-o OUT.json]``: a saved request
body (Anthropic Messages, OpenAI Chat Completions or OpenAI Responses)
pruned for its conversation; the new body as JSON, the savings table on
standard error."""

from __future__ import annotations

import argparse
import json
import sys
from collections.abc import Callable
from typing import Any

from velthorn.context import options_context
from velthorn.output_file import replace_file, same_file
from velthorn.pipeline import Pruner
from velthorn.toolfile import ToolFileError, read_document

__all__ = ["add_command", "cmd_prune_request"]


def cmd_prune_request(args: argparse.Namespace) -> int:
    if args.output and same_file(args.output, args.request):
        raise ToolFileError(args.output, "is the request file, which the pruned request would replace; "
                                         "choose another output file")
    body = read_document(args.request)
    ctx = options_context(args.policy_system, args.policy_mcp)
    pruner = Pruner(max_tools=args.max_tools, encoding=args.encoding, cache_size=0)
    try:
        result = pruner.prune_request(body, ctx)
    except (TypeError, ValueError) as exc:
        raise ToolFileError(args.request, str(exc)) from None
    text = json.dumps(result.request, indent=2, ensure_ascii=False) + "\n"
    if args.output:
        try:
            replace_file(args.output, text.encode("utf-8"))
        except OSError as exc:
            raise ToolFileError(args.output, (exc.strerror or str(exc)).lower()) from None
    else:
        sys.stdout.write(text)
    if result.report.fallback:
        print(f"velthorn: warning: {result.report.fallback}", file=sys.stderr)
    print(f"{result.shape.value} request; query: {_short(result.query)}", file=sys.stderr)
    print(result.report.table(), file=sys.stderr)
    return 0


def _short(text: str, limit: int = 70) -> str:
    text = " ".join(text.split())
    return json.dumps(text if len(text) <= limit else text[:limit - 3] + "...", ensure_ascii=False)


def add_command(commands: Any, encoding: dict[str, Any],
                add_pruning_options: Callable[[argparse.ArgumentParser], None]) -> None:
    """Adds the ``prune-request`` command to the `commands` of the
    ``velthorn`` parser (with its `encoding` option and the options every
    pruning command shares)."""
    command = commands.add_parser(
        "prune-request", help="prune the tools of a saved request body for its conversation",
        description="Print the request body of REQUEST.json (Anthropic Messages, OpenAI Chat Completions or "
                    "OpenAI Responses) with its tools pruned for the conversation, as JSON; every other member "
                    "stays as it is. The savings table goes to standard error.")
    command.add_argument("request", metavar="REQUEST.json")
    add_pruning_options(command)
    command.add_argument("--encoding", **encoding)
    command.add_argument("-o", "--output", metavar="OUT.json", help="write the pruned request there, not to stdout")
    command.set_defaults(run=cmd_prune_request)
