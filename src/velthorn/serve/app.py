"""The proxy as an ASGI application: every request goes on to the upstream
with its method, path, query, headers and body, and the upstream's answer
comes back as it arrives, chunk by chunk, with its status and headers.

The bodies of the model routes (Anthropic Messages, OpenAI Chat Completions
and Responses) are read first and their tools pruned (``prune_body``); a
body that cannot be pruned goes on as it came, which the answer's
``x-velthorn-unpruned`` header and one log line say, with the reason.
``/velthorn/stats`` shows what the proxy did.
"""

from __future__ import annotations

import contextlib
import json
import logging
from collections.abc import AsyncIterator
from typing import Any

import anyio.to_thread
import httpx
from starlette.applications import Starlette
from starlette.requests import ClientDisconnect, Request
from starlette.responses import HTMLResponse, JSONResponse, Response, StreamingResponse
from starlette.routing import Route, request_response

import velthorn
from velthorn.serve.headers import TOKENS_HEADER, UNPRUNED_HEADER, request_headers, response_headers
from velthorn.serve.pruning import Pruned, Unpruned, prune_body
from velthorn.serve.settings import ServeSettings
from velthorn.serve.stats import Stats, render_html

__all__ = ["PRUNED_ROUTES", "STATS_PATH", "create_app", "UpstreamBrokeOff"]

log = logging.getLogger("velthorn.serve")

# The routes whose request bodies are pruned (POST only).
PRUNED_ROUTES = ("/v1/messages", "/v1/chat/completions", "/v1/responses")
STATS_PATH = "/velthorn/stats"

# Reasons of the proxy's own for sending a body unpruned.
TOO_LARGE = "body larger than the limit"
COMPRESSED = "body is compressed"

# httpx adds these when the client did not send them; the proxy sends only
# what the client sent.
_CLIENT_DEFAULTS = ("accept", "accept-encoding", "user-agent")


class UpstreamBrokeOff(Exception):
    """The upstream's answer ended before it was complete: raised into the
    server so that it cuts the client's connection the same way."""


def _error(status: int, message: str) -> JSONResponse:
    """An answer of the proxy's own, shaped as both APIs shape errors."""
    return JSONResponse({"type": "error", "error": {"type": "proxy_error", "message": f"velthorn serve: {message}"}},
                        status_code=status)


class Proxy:
    """The state one proxy shares between its requests: the settings, one
    pruner (and so one cache of built catalogs), the upstream client and
    the stats."""

    def __init__(self, settings: ServeSettings, pruner: velthorn.Pruner | None = None):
        self.settings = settings
        self.pruner = pruner if pruner is not None else velthorn.Pruner(max_tools=settings.max_tools)
        self.stats = Stats()
        self.client: httpx.AsyncClient | None = None
        self.upstream = httpx.URL(settings.upstream)
        self.prefix = self.upstream.raw_path.rstrip(b"/")

    @contextlib.asynccontextmanager
    async def lifespan(self, app: Starlette) -> AsyncIterator[None]:
        s = self.settings
        timeout = httpx.Timeout(connect=s.connect_timeout, read=s.read_timeout, write=s.read_timeout,
                                pool=s.read_timeout)
        limits = httpx.Limits(max_connections=s.max_connections, max_keepalive_connections=s.max_connections)
        # The server logs an error with its traceback for the exception that
        # cuts a client's connection; the proxy has said why in one line.
        server_log = logging.getLogger("uvicorn.error")
        server_log.addFilter(_without_broken_off)
        try:
            async with httpx.AsyncClient(timeout=timeout, limits=limits, follow_redirects=False,
                                         trust_env=False) as self.client:
                yield
        finally:
            server_log.removeFilter(_without_broken_off)

    async def _read_and_prune(self, request: Request) -> tuple[Any, Pruned | Unpruned]:
        """The body to send upstream for a request of a pruning route, and
        what became of its tools. A body over the size limit is streamed on
        from where its reading stopped."""
        stream = request.stream()
        encoding = request.headers.get("content-encoding", "identity").strip().lower()
        if encoding != "identity":
            return stream, Unpruned(COMPRESSED, encoding)
        chunks: list[bytes] = []
        size = 0
        async for chunk in stream:
            chunks.append(chunk)
            size += len(chunk)
            if size > self.settings.max_body:
                return _resume(chunks, stream), Unpruned(TOO_LARGE, f"more than {self.settings.max_body} bytes")
        raw = b"".join(chunks)
        outcome = await anyio.to_thread.run_sync(prune_body, raw, self.pruner, self.settings.ctx)
        return (outcome.body if isinstance(outcome, Pruned) else raw), outcome

    async def forward(self, request: Request) -> Response:
        # The log names the path as it came, still percent-encoded: one line
        # whatever the path holds.
        raw_path = request.scope.get("raw_path") or request.url.path.encode()
        label = f"{request.method} {raw_path.decode('latin-1')}"
        try:
            return await self._forward(request, label)
        except ClientDisconnect:
            log.info("%s: the client went away before its body was read", label)
            return Response(status_code=400)

    async def _forward(self, request: Request, label: str) -> Response:
        path = request.url.path
        outcome: Pruned | Unpruned | None = None
        raw_headers = request.headers.raw
        has_body = any(name in (b"content-length", b"transfer-encoding") for name, _ in raw_headers)
        if request.method == "POST" and path in PRUNED_ROUTES:
            content, outcome = await self._read_and_prune(request)
            body_read = isinstance(content, bytes)
        else:
            content, body_read = (request.stream() if has_body else None), False
        headers = request_headers(raw_headers, body_read=body_read)
        sent_names = {name.lower() for name, _ in raw_headers}
        raw_path = self.prefix + request.scope.get("raw_path", path.encode())
        if request.scope.get("query_string"):
            raw_path += b"?" + request.scope["query_string"]
        assert self.client is not None
        upstream_request = self.client.build_request(request.method, self.upstream.copy_with(raw_path=raw_path),
                                                     headers=headers, content=content)
        for name in _CLIENT_DEFAULTS:
            if name.encode() not in sent_names:
                upstream_request.headers.pop(name, None)
        try:
            answer = await self.client.send(upstream_request, stream=True)
        except httpx.PoolTimeout:
            return self._failed(label, path, outcome, 503, "no upstream connection free in time")
        except httpx.TimeoutException:
            return self._failed(label, path, outcome, 504, "the upstream did not answer in time")
        except httpx.HTTPError as exc:
            return self._failed(label, path, outcome, 502, f"cannot reach the upstream ({type(exc).__name__})")
        self._record(label, path, outcome, answer.status_code)
        response = StreamingResponse(_relay(answer, label), status_code=answer.status_code)
        response.raw_headers = response_headers(answer.headers.raw) + _outcome_headers(outcome)
        return response

    def _record(self, label: str, path: str, outcome: Pruned | Unpruned | None, status: int,
                failure: str = "") -> None:
        """Counts the request and writes its one log line (never its body,
        headers or query)."""
        failure = f", {failure}" if failure else ""
        if outcome is None:
            self.stats.other_route()
            log.log(logging.WARNING if failure else logging.INFO, "%s -> %d%s", label, status, failure)
        elif isinstance(outcome, Pruned):
            self.stats.pruned(path, outcome.tokens_before, outcome.tokens_after)
            log.log(logging.WARNING if failure else logging.INFO, "%s -> %d, tool tokens %d -> %d%s", label,
                    status, outcome.tokens_before, outcome.tokens_after, failure)
        else:
            self.stats.passed_through(path, outcome.reason)
            detail = f" ({outcome.detail})" if outcome.detail else ""
            log.warning("%s -> %d, sent unpruned: %s%s%s", label, status, outcome.reason, detail, failure)

    def _failed(self, label: str, path: str, outcome: Pruned | Unpruned | None, status: int,
                message: str) -> Response:
        """The proxy's own answer when the upstream could not be asked."""
        self._record(label, path, outcome, status, message)
        response = _error(status, message)
        response.raw_headers += _outcome_headers(outcome)
        return response

    async def stats_page(self, request: Request) -> Response:
        snapshot = self.stats.snapshot()
        wanted = request.query_params.get("format")
        if wanted is None:
            accept = request.headers.get("accept", "")
            wanted = "html" if "text/html" in accept else "json"
        if wanted == "html":
            return HTMLResponse(render_html(snapshot))
        return Response(json.dumps(snapshot, indent=1) + "\n", media_type="application/json")


async def _resume(chunks: list[bytes], stream: AsyncIterator[bytes]) -> AsyncIterator[bytes]:
    """The chunks already read, then the rest of the stream."""
    for chunk in chunks:
        yield chunk
    async for chunk in stream:
        yield chunk


async def _relay(answer: httpx.Response, label: str) -> AsyncIterator[bytes]:
    """The upstream's answer as its bytes arrive (still compressed when it
    is). Raises UpstreamBrokeOff when the upstream breaks off."""
    try:
        async for chunk in answer.aiter_raw():
            yield chunk
    except httpx.HTTPError as exc:
        log.warning("%s: the upstream broke off its answer (%s); cutting the client's connection",
                    label, type(exc).__name__)
        raise UpstreamBrokeOff(label) from None
    finally:
        await answer.aclose()


def _without_broken_off(record: logging.LogRecord) -> bool:
    return not (record.exc_info and isinstance(record.exc_info[1], UpstreamBrokeOff))


def _outcome_headers(outcome: Pruned | Unpruned | None) -> list[tuple[bytes, bytes]]:
    if isinstance(outcome, Pruned):
        return [(TOKENS_HEADER, f"before={outcome.tokens_before}, after={outcome.tokens_after}".encode())]
    if isinstance(outcome, Unpruned):
        return [(UNPRUNED_HEADER, outcome.reason.encode())]
    return []


def create_app(settings: ServeSettings, *, pruner: velthorn.Pruner | None = None) -> Starlette:
    """The proxy's ASGI application. `pruner` (default: a new ``Pruner``
    with the settings' `max_tools`) serves every request."""
    proxy = Proxy(settings, pruner)
    app = Starlette(routes=[Route(STATS_PATH, proxy.stats_page, methods=["GET"])], lifespan=proxy.lifespan)
    # Every other request, whatever its method and path (a route pattern
    # would not match every path), is forwarded; no slash is added or taken.
    app.router.default = request_response(proxy.forward)
    app.router.redirect_slashes = False
    app.state.proxy = proxy
    return app
