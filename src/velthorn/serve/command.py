"""The `velthorn serve` command: its arguments and its body. Imports nothing
of the serve extra until the command runs, so that the other commands work
without it."""

from __future__ import annotations

import argparse
import logging
import signal
import sys
from collections.abc import Callable
from typing import Any


__all__ = ["add_parser", "cmd_serve"]

PROG = "velthorn serve"
DEFAULT_PORT = 8787
EXTRA_MISSING = "needs the serve extra: pip install 'velthorn[serve]'"


def _number(kind: type, least: float) -> Any:
    def parse(value: str) -> Any:
        try:
            number = kind(value)
        except ValueError:
            number = None
        if number is None or number < least or number != number:
            raise argparse.ArgumentTypeError(f"expected a number of at least {least}, not {value!r}")
        return number

    return parse


def add_parser(commands: Any, add_pruning_options: Callable[[argparse.ArgumentParser], None],
               positive: Callable[[str], int]) -> argparse.ArgumentParser:
    """Adds the serve subcommand to the subparsers `commands`, with the
    options every pruning command shares and the command line's check of a
    positive number."""
    serve = commands.add_parser(
        "serve", help="run a local proxy that prunes the tools of every request sent through it",
        description="Forward every request to UPSTREAM, pruning the tools of POST /v1/messages, "
                    "/v1/chat/completions and /v1/responses. Point an agent's base URL at "
                    "http://HOST:PORT (OpenAI clients: http://HOST:PORT/v1). Figures at /velthorn/stats.")
    serve.add_argument("--upstream", required=True, metavar="URL",
                       help="the model API, e.g. https://api.anthropic.com or https://api.openai.com")
    serve.add_argument("--host", default="127.0.0.1", help="address to listen on (default: 127.0.0.1)")
    serve.add_argument("--port", type=_number(int, 0), default=DEFAULT_PORT,
                       help=f"port to listen on (default: {DEFAULT_PORT}; 0 picks a free one)")
    serve.add_argument("--allow-remote", action="store_true",
                       help="allow a --host that is not a loopback address (other machines can then use the proxy)")
    add_pruning_options(serve)
    serve.add_argument("--max-body-mb", type=_number(float, 0.001), default=16.0, metavar="MB",
                       help="larger request bodies are forwarded unpruned (default: 16)")
    serve.add_argument("--timeout", type=_number(float, 0.001), default=600.0, metavar="S",
                       help="seconds to wait for each part of the upstream's answer (default: 600)")
    serve.add_argument("--connect-timeout", type=_number(float, 0.001), default=10.0, metavar="S",
                       help="seconds to connect to the upstream (default: 10)")
    serve.add_argument("--max-connections", type=positive, default=100, metavar="N",
                       help="upstream connections open at once; more requests wait (default: 100)")
    serve.add_argument("--shutdown-timeout", type=_number(float, 0.001), default=30.0, metavar="S",
                       help="on SIGINT/SIGTERM, seconds the requests in flight get to finish (default: 30)")
    serve.set_defaults(run=cmd_serve)
    return serve


class _Stopped(Exception):
    """SIGTERM, after the server has shut down."""


def _stop(signum: int, frame: Any) -> None:
    raise _Stopped


def cmd_serve(args: argparse.Namespace) -> int:
    from velthorn.context import options_context
    from velthorn.serve.settings import MIB, ServeSettings, bind_check

    refusal, warning = bind_check(args.host, args.allow_remote)
    if refusal:
        print(f"{PROG}: error: {refusal}", file=sys.stderr)
        return 2
    if warning:
        print(f"{PROG}: warning: {warning}", file=sys.stderr)
    try:
        import uvicorn

        from velthorn.serve.server import server_config
    except ImportError as exc:
        print(f"{PROG}: error: {EXTRA_MISSING} ({exc})", file=sys.stderr)
        return 1
    ctx = options_context(args.policy_system, args.policy_mcp)
    try:
        settings = ServeSettings(upstream=args.upstream, host=args.host, port=args.port, ctx=ctx or None,
                                 max_tools=args.max_tools, max_body=int(args.max_body_mb * MIB),
                                 connect_timeout=args.connect_timeout, read_timeout=args.timeout,
                                 max_connections=args.max_connections, shutdown_timeout=args.shutdown_timeout)
    except ValueError as exc:
        print(f"{PROG}: error: {exc}", file=sys.stderr)
        return 2
    config = server_config(settings)
    logging.getLogger("velthorn.serve").info("forwarding to %s", settings.upstream)
    # The server finishes the requests in flight on SIGINT or SIGTERM, then
    # raises the signal again: it ends here, as a clean stop.
    previous = signal.signal(signal.SIGTERM, _stop)
    try:
        uvicorn.Server(config).run()
    except (KeyboardInterrupt, _Stopped):
        pass
    finally:
        signal.signal(signal.SIGTERM, previous)
    return 0
