"""A stub model API and a way to run servers for the proxy's tests, on
loopback only.

``StubUpstream`` records every request it receives (method, raw path,
headers in order, body bytes) and answers the three model routes as the
real APIs do, plain or as server-sent events, each answer a tool call of
the first tool the request offers. A request's `x-stub-mode` header asks for
a misbehaviour instead: "status-<code>" (an error answer in the API's shape),
"stall" (no answer for `stall` seconds), "drop" (the stream breaks off after
its first events), "stall-stream" (the stream pauses for `stall` seconds
after its first events), "slow" (each event after `slow` seconds), "gzip" (an answer of another
route compressed), "set-cookie" (an answer of another route that sets a cookie).
"""

from __future__ import annotations

import asyncio
import contextlib
import gzip
import json
import socket
import threading
import time
from collections.abc import Iterator
from dataclasses import dataclass
from pathlib import Path
from typing import Any

import uvicorn
from starlette.applications import Starlette
from starlette.requests import Request
from starlette.responses import JSONResponse, Response, StreamingResponse
from starlette.routing import request_response

LOOPBACK = "127.0.0.1"
EXAMPLES = Path(__file__).resolve().parent.parent / "examples"


def example_tools() -> list[dict[str, Any]]:
    """The 31 tools of the bundled example request, as written there (the
    Anthropic and the MCP form)."""
    return json.loads((EXAMPLES / "request_tools.json").read_text())


def _parts(tool: dict[str, Any]) -> tuple[str, str, dict[str, Any]]:
    schema = tool.get("input_schema") or tool.get("inputSchema") or {"type": "object"}
    return tool["name"], tool.get("description", ""), schema


def to_anthropic(tool: dict[str, Any]) -> dict[str, Any]:
    name, description, schema = _parts(tool)
    return {"name": name, "description": description, "input_schema": schema}


def to_chat(tool: dict[str, Any]) -> dict[str, Any]:
    name, description, schema = _parts(tool)
    return {"type": "function", "function": {"name": name, "description": description, "parameters": schema}}


def to_responses(tool: dict[str, Any]) -> dict[str, Any]:
    name, description, schema = _parts(tool)
    return {"type": "function", "name": name, "description": description, "parameters": schema}


@dataclass
class Received:
    method: str
    raw_path: bytes
    headers: list[tuple[bytes, bytes]]
    body: bytes

    def header(self, name: str) -> str | None:
        found = [v.decode("latin-1") for k, v in self.headers if k.decode("latin-1").lower() == name.lower()]
        return found[0] if found else None

    def json(self) -> Any:
        return json.loads(self.body)


class Drop(Exception):
    """Raised inside a stream to break the connection off."""


def _sse(events: list[tuple[str | None, Any]]) -> list[bytes]:
    out = []
    for name, data in events:
        text = data if isinstance(data, str) else json.dumps(data)
        out.append(((f"event: {name}\n" if name else "") + f"data: {text}\n\n").encode())
    return out


def _tool_name(body: dict[str, Any]) -> str:
    """The name of the first tool the request offers, in any form."""
    for tool in body.get("tools") or []:
        if isinstance(tool, dict):
            name = tool.get("name") or (tool.get("function") or {}).get("name")
            if name:
                return name
    return "none"


ARGUMENTS = {"city": "Lisbon"}


def messages_answer(body: dict[str, Any], tag: str) -> tuple[dict[str, Any], list[bytes]]:
    """An Anthropic Messages answer: some text (`tag`) and a tool call."""
    name = _tool_name(body)
    usage = {"input_tokens": 10, "output_tokens": 12}
    message = {"id": "msg_stub", "type": "message", "role": "assistant", "model": body.get("model", "m"),
               "content": [{"type": "text", "text": tag},
                           {"type": "tool_use", "id": "toolu_stub", "name": name, "input": ARGUMENTS}],
               "stop_reason": "tool_use", "stop_sequence": None, "usage": usage}
    start = {**message, "content": [], "stop_reason": None, "usage": {"input_tokens": 10, "output_tokens": 1}}
    arguments = json.dumps(ARGUMENTS)
    events = [
        ("message_start", {"type": "message_start", "message": start}),
        ("content_block_start", {"type": "content_block_start", "index": 0,
                                 "content_block": {"type": "text", "text": ""}}),
        ("ping", {"type": "ping"}),
        ("content_block_delta", {"type": "content_block_delta", "index": 0,
                                 "delta": {"type": "text_delta", "text": tag[:3]}}),
        ("content_block_delta", {"type": "content_block_delta", "index": 0,
                                 "delta": {"type": "text_delta", "text": tag[3:]}}),
        ("content_block_stop", {"type": "content_block_stop", "index": 0}),
        ("content_block_start", {"type": "content_block_start", "index": 1,
                                 "content_block": {"type": "tool_use", "id": "toolu_stub", "name": name,
                                                   "input": {}}}),
        ("content_block_delta", {"type": "content_block_delta", "index": 1,
                                 "delta": {"type": "input_json_delta", "partial_json": arguments[:5]}}),
        ("content_block_delta", {"type": "content_block_delta", "index": 1,
                                 "delta": {"type": "input_json_delta", "partial_json": arguments[5:]}}),
        ("content_block_stop", {"type": "content_block_stop", "index": 1}),
        ("message_delta", {"type": "message_delta", "delta": {"stop_reason": "tool_use", "stop_sequence": None},
                           "usage": {"output_tokens": 12}}),
        ("message_stop", {"type": "message_stop"}),
    ]
    return message, _sse(events)


def chat_answer(body: dict[str, Any], tag: str) -> tuple[dict[str, Any], list[bytes]]:
    """An OpenAI Chat Completions answer: some text (`tag`) and a tool call."""
    name = _tool_name(body)
    arguments = json.dumps(ARGUMENTS)
    base = {"id": "chatcmpl-stub", "created": 1700000000, "model": body.get("model", "m")}
    call = {"id": "call_stub", "type": "function", "function": {"name": name, "arguments": arguments}}
    completion = {**base, "object": "chat.completion",
                  "choices": [{"index": 0, "finish_reason": "tool_calls", "logprobs": None,
                               "message": {"role": "assistant", "content": tag, "tool_calls": [call]}}],
                  "usage": {"prompt_tokens": 10, "completion_tokens": 12, "total_tokens": 22}}

    def chunk(delta: dict[str, Any], finish: str | None = None) -> tuple[None, dict[str, Any]]:
        return None, {**base, "object": "chat.completion.chunk",
                      "choices": [{"index": 0, "delta": delta, "finish_reason": finish, "logprobs": None}]}

    events = [
        chunk({"role": "assistant", "content": ""}),
        chunk({"content": tag[:3]}),
        chunk({"content": tag[3:]}),
        chunk({"tool_calls": [{"index": 0, "id": "call_stub", "type": "function",
                               "function": {"name": name, "arguments": ""}}]}),
        chunk({"tool_calls": [{"index": 0, "function": {"arguments": arguments[:5]}}]}),
        chunk({"tool_calls": [{"index": 0, "function": {"arguments": arguments[5:]}}]}),
        chunk({}, "tool_calls"),
        (None, "[DONE]"),
    ]
    return completion, _sse(events)


def responses_answer(body: dict[str, Any], tag: str) -> tuple[dict[str, Any], list[bytes]]:
    """An OpenAI Responses answer: a message (`tag`) and a function call."""
    name = _tool_name(body)
    arguments = json.dumps(ARGUMENTS)
    text = {"type": "message", "id": "msg_stub", "status": "completed", "role": "assistant",
            "content": [{"type": "output_text", "text": tag, "annotations": []}]}
    call = {"type": "function_call", "id": "fc_stub", "call_id": "call_stub", "name": name,
            "arguments": arguments, "status": "completed"}
    response = {"id": "resp_stub", "object": "response", "created_at": 1700000000, "status": "completed",
                "model": body.get("model", "m"), "output": [text, call], "parallel_tool_calls": True,
                "tool_choice": "auto", "tools": [], "error": None, "incomplete_details": None,
                "instructions": None, "metadata": {}, "temperature": 1.0, "top_p": 1.0,
                "usage": {"input_tokens": 10, "output_tokens": 12, "total_tokens": 22,
                          "input_tokens_details": {"cached_tokens": 0},
                          "output_tokens_details": {"reasoning_tokens": 0}}}
    events: list[tuple[str | None, Any]] = []

    def event(kind: str, **members: Any) -> None:
        events.append((kind, {"type": kind, "sequence_number": len(events), **members}))

    event("response.created", response={**response, "status": "in_progress", "output": []})
    event("response.output_item.added", output_index=0, item={**text, "status": "in_progress", "content": []})
    event("response.content_part.added", item_id="msg_stub", output_index=0, content_index=0,
          part={"type": "output_text", "text": "", "annotations": []})
    event("response.output_text.delta", item_id="msg_stub", output_index=0, content_index=0, delta=tag[:3])
    event("response.output_text.delta", item_id="msg_stub", output_index=0, content_index=0, delta=tag[3:])
    event("response.output_text.done", item_id="msg_stub", output_index=0, content_index=0, text=tag)
    event("response.content_part.done", item_id="msg_stub", output_index=0, content_index=0,
          part={"type": "output_text", "text": tag, "annotations": []})
    event("response.output_item.done", output_index=0, item=text)
    event("response.output_item.added", output_index=1, item={**call, "arguments": "", "status": "in_progress"})
    event("response.function_call_arguments.delta", item_id="fc_stub", output_index=1, delta=arguments[:5])
    event("response.function_call_arguments.delta", item_id="fc_stub", output_index=1, delta=arguments[5:])
    event("response.function_call_arguments.done", item_id="fc_stub", output_index=1, arguments=arguments)
    event("response.output_item.done", output_index=1, item=call)
    event("response.completed", response=response)
    return response, _sse(events)


ANSWERS = {"/v1/messages": messages_answer, "/v1/chat/completions": chat_answer, "/v1/responses": responses_answer}


def error_body(path: str, status: int) -> dict[str, Any]:
    """An error answer in the shape of the API of `path`."""
    if path == "/v1/messages":
        return {"type": "error", "error": {"type": "stub_error", "message": f"stub status {status}"}}
    return {"error": {"message": f"stub status {status}", "type": "stub_error", "param": None, "code": None}}


class StubUpstream:
    """The stub API as a Starlette application; `received` lists what it got
    and `sent` the chunks of each streamed answer, by request number."""

    def __init__(self, *, stall: float = 5.0, slow: float = 0.05):
        self.received: list[Received] = []
        self.sent: dict[int, list[bytes]] = {}
        self.finished: set[int] = set()  # the requests whose streamed answer was sent whole
        self.stall, self.slow = stall, slow
        self._lock = threading.Lock()
        self.app = Starlette()
        self.app.router.default = request_response(self.answer)  # every method and path

    async def answer(self, request: Request) -> Response:
        body = await request.body()
        with self._lock:
            self.received.append(Received(request.method, request.scope["raw_path"] +
                                          (b"?" + request.scope["query_string"] if request.scope["query_string"]
                                           else b""), list(request.headers.raw), body))
            number = len(self.received) - 1
        mode = request.headers.get("x-stub-mode", "")
        path = request.url.path.removeprefix("/prefix")
        if mode.startswith("status-"):
            status = int(mode.removeprefix("status-"))
            return JSONResponse(error_body(path, status), status_code=status, headers={"x-stub-error": "yes"})
        if mode == "stall":
            await asyncio.sleep(self.stall)
        if path not in ANSWERS or request.method != "POST":
            echo = json.dumps({"path": path, "method": request.method, "query": request.url.query}).encode()
            if mode == "gzip":
                return Response(gzip.compress(echo), media_type="application/json",
                                headers={"content-encoding": "gzip", "x-stub": "other"})
            if mode == "set-cookie":
                return Response(echo, media_type="application/json",
                                headers={"x-stub": "other", "set-cookie": "session=stub-1; Path=/"})
            return Response(echo, media_type="application/json", headers={"x-stub": "other"})
        try:
            parsed = json.loads(body)
        except ValueError:
            return JSONResponse(error_body(path, 400), status_code=400, headers={"x-stub-error": "yes"})
        tag = request.headers.get("x-stub-tag", "Hello from the stub")
        whole, chunks = ANSWERS[path](parsed, tag)
        if not parsed.get("stream"):
            return JSONResponse(whole, headers={"x-stub": "plain", "request-id": f"req_{number}"})
        self.sent[number] = chunks
        return StreamingResponse(self._stream(number, chunks, mode), media_type="text/event-stream",
                                 headers={"x-stub": "stream", "request-id": f"req_{number}"})

    async def _stream(self, number: int, chunks: list[bytes], mode: str):
        for i, chunk in enumerate(chunks):
            if i == 3 and mode == "drop":
                raise Drop("the stub breaks off the stream")
            if i == 3 and mode == "stall-stream":
                await asyncio.sleep(self.stall)
            if mode == "slow":
                await asyncio.sleep(self.slow)
            yield chunk
        self.finished.add(number)


class ServerThread:
    """An ASGI application served by uvicorn on a free loopback port in a
    thread of this process, for the length of a `with` block."""

    def __init__(self, app_or_config: Any):
        self.config = app_or_config if isinstance(app_or_config, uvicorn.Config) else uvicorn.Config(
            app_or_config, host=LOOPBACK, port=0, log_level="warning", lifespan="on", access_log=False)
        self.server = uvicorn.Server(self.config)
        self.thread = threading.Thread(target=self.server.run, daemon=True)

    def __enter__(self) -> ServerThread:
        self.thread.start()
        deadline = time.monotonic() + 20
        while not self.server.started:
            if not self.thread.is_alive() or time.monotonic() > deadline:
                raise RuntimeError("the server did not start")
            time.sleep(0.01)
        return self

    @property
    def port(self) -> int:
        return self.server.servers[0].sockets[0].getsockname()[1]

    @property
    def url(self) -> str:
        return f"http://{LOOPBACK}:{self.port}"

    def __exit__(self, *exc: Any) -> None:
        self.server.should_exit = True
        self.thread.join(timeout=20)
        assert not self.thread.is_alive(), "the server did not stop"


def free_port() -> int:
    with contextlib.closing(socket.socket()) as sock:
        sock.bind((LOOPBACK, 0))
        return sock.getsockname()[1]


@contextlib.contextmanager
def stub_and_proxy(stub: StubUpstream | None = None, pruner: Any = None, upstream_suffix: str = "",
                   **settings: Any) -> Iterator[tuple[StubUpstream, ServerThread, ServerThread]]:
    """A stub upstream and a proxy in front of it, both running."""
    from velthorn.serve.server import server_config
    from velthorn.serve.settings import ServeSettings

    stub = stub or StubUpstream()
    with ServerThread(stub.app) as upstream:
        config = ServeSettings(upstream=upstream.url + upstream_suffix, host=LOOPBACK, port=0, **settings)
        with ServerThread(server_config(config, pruner=pruner, log_config=None)) as proxy:
            yield stub, upstream, proxy
