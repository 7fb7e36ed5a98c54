"""The proxy as an ASGI application: every request goes on to the upstream
with its method, path, query, headers and body, and the upstream's answer
comes back as it arrives, chunk by chunk, with its status and headers.

The bodies of the model routes (Anthropic Messages, OpenAI Chat Completions
and Responses) are read first and their tools pruned (``prune_body``); a
body that cannot be pruned goes on as it came, which the answer's
``x-velthorn-unpruned`` header and one log line say, with the reason.
``/velthorn/stats`` shows what the proxy did.

Every request passes through here, so the path is kept short: the
application speaks the server's interface itself rather than through a
framework's routing and middleware, and the upstream client is aiohttp's,
whose parser is compiled. The framework's responses serve the pages of the
proxy's own (the stats, its error answers).
"""

from __future__ import annotations

import asyncio
import json
import logging
import ssl
from collections.abc import AsyncIterator, Sequence
from concurrent.futures import ThreadPoolExecutor
from typing import Any
from urllib.parse import parse_qs, urlsplit

import aiohttp
import certifi
from aiohttp import hdrs
from starlette.responses import HTMLResponse, JSONResponse, PlainTextResponse, Response
from starlette.types import Message, Receive, Scope, Send
from yarl import URL

import velthorn
from velthorn.serve.headers import TOKENS_HEADER, UNPRUNED_HEADER, request_headers, response_headers
from velthorn.serve.pruning import Pruned, ToolTexts, Unpruned, prune_body, prune_read, read_body
from velthorn.serve.settings import ServeSettings
from velthorn.serve.stats import Stats, render_html

__all__ = ["PRUNED_ROUTES", "STATS_PATH", "Proxy", "create_app", "UpstreamBrokeOff"]

log = logging.getLogger("velthorn.serve")

# The routes whose request bodies are pruned (POST only).
PRUNED_ROUTES = frozenset(("/v1/messages", "/v1/chat/completions", "/v1/responses"))
STATS_PATH = "/velthorn/stats"

# Reasons of the proxy's own for sending a body unpruned.
TOO_LARGE = "body larger than the limit"
COMPRESSED = "body is compressed"

# The client adds these when the request has none; the proxy sends only
# what the client sent.
_CLIENT_DEFAULTS = ((b"accept", hdrs.ACCEPT), (b"accept-encoding", hdrs.ACCEPT_ENCODING),
                    (b"user-agent", hdrs.USER_AGENT), (b"content-type", hdrs.CONTENT_TYPE))

# Threads that prune, so that a tool set seen for the first time (its
# catalog built, seconds for thousands of tools) never holds up the answers
# streaming meanwhile.
PRUNING_THREADS = 4
# Bodies up to this size (some 60 tools) are read, and those whose tool
# list came before pruned, without a thread: about 2 ms of the server's
# time at most, 20 ms in the rare case that the list's catalog has left
# the pruner's cache since.
INLINE_BYTES = 40 * 1024


class UpstreamBrokeOff(Exception):
    """The upstream's answer ended before it was complete: raised into the
    server so that it cuts the client's connection the same way."""


class ClientDisconnect(Exception):
    """The client went away before the proxy had read its whole body."""


def _error(status: int, message: str) -> JSONResponse:
    """An answer of the proxy's own, shaped as both APIs shape errors."""
    return JSONResponse({"type": "error", "error": {"type": "proxy_error", "message": f"velthorn serve: {message}"}},
                        status_code=status)


class _Body:
    """A request's body as the server hands it over, read whole or passed
    on as a stream; `complete` once its last part was taken."""

    def __init__(self, receive: Receive):
        self._receive = receive
        self.complete = False

    async def chunk(self) -> bytes:
        message = await self._receive()
        if message["type"] == "http.disconnect":
            raise ClientDisconnect
        self.complete = not message.get("more_body", False)
        return message.get("body", b"")

    async def stream(self, first: Sequence[bytes] = ()) -> AsyncIterator[bytes]:
        """The chunks `first` (read already), then the rest of the body."""
        for chunk in first:
            yield chunk
        while not self.complete:
            chunk = await self.chunk()
            if chunk:
                yield chunk


class Proxy:
    """The state one proxy shares between its requests: the settings, one
    pruner (and so one cache of built catalogs), the upstream client and
    the stats. An ASGI application."""

    def __init__(self, settings: ServeSettings, pruner: velthorn.Pruner | None = None):
        self.settings = settings
        self.pruner = pruner if pruner is not None else velthorn.Pruner(max_tools=settings.max_tools)
        self.stats = Stats()
        self.known_tools = ToolTexts()
        parts = urlsplit(settings.upstream)
        self.origin = f"{parts.scheme}://{parts.netloc}"
        self.prefix = parts.path.rstrip("/")
        self.session: aiohttp.ClientSession | None = None
        self.slots: asyncio.Semaphore | None = None
        self.threads: ThreadPoolExecutor | None = None

    async def __call__(self, scope: Scope, receive: Receive, send: Send) -> None:
        if scope["type"] == "http":
            if scope["path"] == STATS_PATH:
                await self.stats_page(scope)(scope, receive, send)
            else:
                await self.forward(scope, receive, send)
        elif scope["type"] == "lifespan":
            await self.lifespan(receive, send)

    # -- start and stop ---------------------------------------------------------

    async def start(self) -> None:
        s = self.settings
        # No total: an answer streams as long as it goes on; each wait for
        # its next part is bounded. Waiting for a free connection is
        # bounded apart (`slots`), so the pool itself never makes one wait.
        timeout = aiohttp.ClientTimeout(total=None, connect=None, sock_connect=s.connect_timeout,
                                        sock_read=s.read_timeout)
        # Trusted certificates from certifi, not from the environment
        # (SSL_CERT_FILE): nothing but the command line decides where the
        # proxy connects and whom it trusts.
        tls = ssl.create_default_context(cafile=certifi.where())
        connector = aiohttp.TCPConnector(limit=s.max_connections, limit_per_host=s.max_connections, ssl=tls)
        # No cookie jar: one client's cookies are never another's.
        self.session = aiohttp.ClientSession(connector=connector, timeout=timeout, auto_decompress=False,
                                             cookie_jar=aiohttp.DummyCookieJar(), trust_env=False,
                                             request_class=_RequestAsSent)
        self.slots = asyncio.Semaphore(s.max_connections)
        self.threads = ThreadPoolExecutor(PRUNING_THREADS, thread_name_prefix="velthorn-prune")
        # The server logs an error with its traceback for the exception that
        # cuts a client's connection; the proxy has said why in one line.
        logging.getLogger("uvicorn.error").addFilter(_without_broken_off)

    async def stop(self) -> None:
        logging.getLogger("uvicorn.error").removeFilter(_without_broken_off)
        if self.session is not None:
            await self.session.close()
        if self.threads is not None:
            self.threads.shutdown(wait=False, cancel_futures=True)

    async def lifespan(self, receive: Receive, send: Send) -> None:
        while True:
            message = await receive()
            if message["type"] == "lifespan.startup":
                try:
                    await self.start()
                except Exception as exc:
                    await send({"type": "lifespan.startup.failed", "message": str(exc)})
                    return
                await send({"type": "lifespan.startup.complete"})
            elif message["type"] == "lifespan.shutdown":
                await self.stop()
                await send({"type": "lifespan.shutdown.complete"})
                return

    # -- forwarding ---------------------------------------------------------------

    async def _read_and_prune(self, headers: list[tuple[bytes, bytes]],
                              body: _Body) -> tuple[bytes | AsyncIterator[bytes], Pruned | Unpruned]:
        """The body to send upstream for a request of a pruning route, and
        what became of its tools. A body over the size limit is streamed on
        from where its reading stopped."""
        encoding = b"identity"
        for name, value in headers:
            if name == b"content-encoding":
                encoding = value.strip().lower()
        if encoding != b"identity":
            return body.stream(), Unpruned(COMPRESSED, encoding.decode("latin-1"))
        chunks: list[bytes] = []
        size = 0
        while not body.complete:
            chunk = await body.chunk()
            chunks.append(chunk)
            size += len(chunk)
            if size > self.settings.max_body:
                return body.stream(chunks), Unpruned(TOO_LARGE, f"more than {self.settings.max_body} bytes")
        raw = b"".join(chunks)
        outcome = await self._prune(raw)
        return (outcome.body if isinstance(outcome, Pruned) else raw), outcome

    async def _prune(self, raw: bytes) -> Pruned | Unpruned:
        """The body `raw` pruned. A small body whose tool list came before
        (the next turn of a conversation, its catalog built) is pruned here
        at once: handing it to a thread and back would cost more than the
        prune. Any other is pruned in a thread, so that reading a large
        body or building a catalog never holds up the answers streaming
        meanwhile."""
        loop = asyncio.get_running_loop()
        ctx = self.settings.ctx
        if len(raw) > INLINE_BYTES:
            return await loop.run_in_executor(self.threads, prune_body, raw, self.pruner, ctx, self.known_tools)
        read = read_body(raw, self.known_tools)
        if isinstance(read, Unpruned):
            return read
        if read.tools_known:
            return prune_read(read, self.pruner, ctx)
        return await loop.run_in_executor(self.threads, prune_read, read, self.pruner, ctx)

    async def forward(self, scope: Scope, receive: Receive, send: Send) -> None:
        # The log names the path as it came, still percent-encoded: one line
        # whatever the path holds.
        method, path = scope["method"], scope["path"]
        raw_path = scope.get("raw_path") or path.encode()
        label = f"{method} {raw_path.decode('latin-1')}"
        body = _Body(receive)
        try:
            await self._forward(scope, receive, send, body, label, raw_path)
        except ClientDisconnect:
            log.info("%s: the client went away before its body was read", label)

    async def _forward(self, scope: Scope, receive: Receive, send: Send, body: _Body, label: str,
                       raw_path: bytes) -> None:
        method, path = scope["method"], scope["path"]
        raw_headers = scope["headers"]
        outcome: Pruned | Unpruned | None = None
        content: bytes | AsyncIterator[bytes] | None = None
        if method == "POST" and path in PRUNED_ROUTES:
            content, outcome = await self._read_and_prune(raw_headers, body)
        elif any(name in (b"content-length", b"transfer-encoding") for name, _ in raw_headers):
            content = body.stream()
        else:
            body.complete = True
        headers = [(name.decode("latin-1"), value.decode("latin-1"))
                   for name, value in request_headers(raw_headers, body_read=isinstance(content, bytes))]
        sent = {name for name, _ in raw_headers}
        skip = [auto for name, auto in _CLIENT_DEFAULTS if name not in sent]
        target = self.prefix + raw_path.decode("latin-1")
        if scope.get("query_string"):
            target += "?" + scope["query_string"].decode("latin-1")
        url = URL(self.origin + target, encoded=True)
        assert self.session is not None and self.slots is not None
        try:
            if self.slots.locked():
                await asyncio.wait_for(self.slots.acquire(), self.settings.read_timeout)
            else:
                await self.slots.acquire()  # free: taken at once
        except asyncio.TimeoutError:
            return await self._failed(scope, send, label, path, outcome, 503, "no upstream connection free in time")
        try:
            try:
                answer = await self.session.request(method, url, headers=headers, data=content,
                                                    skip_auto_headers=skip, allow_redirects=False)
            except asyncio.TimeoutError:
                return await self._failed(scope, send, label, path, outcome, 504, "the upstream did not answer in time")
            except aiohttp.ClientError as exc:
                if isinstance(exc.__cause__, ClientDisconnect):
                    raise ClientDisconnect from None
                return await self._failed(scope, send, label, path, outcome, 502,
                                          f"cannot reach the upstream ({type(exc).__name__})")
            self._record(label, path, outcome, answer.status)
            try:
                await send({"type": "http.response.start", "status": answer.status,
                            "headers": response_headers(answer.raw_headers) + _outcome_headers(outcome)})
                await _relay(answer, label, receive, send, body)
            finally:
                answer.close()
        finally:
            self.slots.release()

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

    async def _failed(self, scope: Scope, send: Send, label: str, path: str, outcome: Pruned | Unpruned | None,
                      status: int, message: str) -> None:
        """The proxy's own answer when the upstream could not be asked."""
        self._record(label, path, outcome, status, message)
        response = _error(status, message)
        response.raw_headers += _outcome_headers(outcome)
        await response(scope, _nothing_more, send)

    # -- the stats page -------------------------------------------------------------

    def stats_page(self, scope: Scope) -> Response:
        if scope["method"] not in ("GET", "HEAD"):
            return PlainTextResponse("Method Not Allowed", status_code=405, headers={"allow": "GET, HEAD"})
        snapshot = self.stats.snapshot()
        wanted = parse_qs(scope.get("query_string", b"").decode("latin-1")).get("format", [None])[-1]
        if wanted is None:
            accept = b"".join(value for name, value in scope["headers"] if name == b"accept")
            wanted = "html" if b"text/html" in accept else "json"
        if wanted == "html":
            return HTMLResponse(render_html(snapshot))
        return Response(json.dumps(snapshot, indent=1) + "\n", media_type="application/json")


class _RequestAsSent(aiohttp.ClientRequest):
    """A request that gets no `Content-Length: 0` when it has no body: the
    upstream sees what the client sent."""

    def update_body_from_data(self, body: Any, *args: Any, **kwargs: Any) -> None:
        had_length = hdrs.CONTENT_LENGTH in self.headers
        super().update_body_from_data(body, *args, **kwargs)
        if body is None and not had_length:
            self.headers.popall(hdrs.CONTENT_LENGTH, None)


async def _nothing_more() -> Message:
    return {"type": "http.disconnect"}


async def _relay(answer: aiohttp.ClientResponse, label: str, receive: Receive, send: Send, body: _Body) -> None:
    """Sends the upstream's answer on as its bytes arrive (still compressed
    when it is). Raises UpstreamBrokeOff when the upstream breaks off; stops
    when the client goes away (a watch on the client's side of the
    connection, once its body was all read), so that the upstream
    connection is given back at once."""
    relaying = asyncio.current_task()
    assert relaying is not None
    gone = False

    async def watch() -> None:
        nonlocal gone
        while (await receive())["type"] != "http.disconnect":
            pass
        gone = True
        relaying.cancel()

    watcher = asyncio.ensure_future(watch()) if body.complete else None
    try:
        try:
            async for chunk in answer.content.iter_any():
                await send({"type": "http.response.body", "body": chunk, "more_body": True})
        except (aiohttp.ClientError, asyncio.TimeoutError) as exc:
            log.warning("%s: the upstream broke off its answer (%s); cutting the client's connection",
                        label, type(exc).__name__)
            raise UpstreamBrokeOff(label) from None
        finally:
            if watcher is not None:
                watcher.cancel()
        await send({"type": "http.response.body", "body": b"", "more_body": False})
    except asyncio.CancelledError:
        if not gone:
            raise
        relaying.uncancel()


def _without_broken_off(record: logging.LogRecord) -> bool:
    return not (record.exc_info and isinstance(record.exc_info[1], UpstreamBrokeOff))


def _outcome_headers(outcome: Pruned | Unpruned | None) -> list[tuple[bytes, bytes]]:
    if isinstance(outcome, Pruned):
        return [(TOKENS_HEADER, f"before={outcome.tokens_before}, after={outcome.tokens_after}".encode())]
    if isinstance(outcome, Unpruned):
        return [(UNPRUNED_HEADER, outcome.reason.encode())]
    return []


def create_app(settings: ServeSettings, *, pruner: velthorn.Pruner | None = None) -> Proxy:
    """The proxy's ASGI application. `pruner` (default: a new ``Pruner``
    with the settings' `max_tools`) serves every request."""
    return Proxy(settings, pruner)
