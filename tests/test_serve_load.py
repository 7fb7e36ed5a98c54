"""Many streams at once through the proxy, on loopback: 200 concurrent
streaming requests, more than the proxy's upstream connections, each
getting its own answer whole (none lost, none mixed up). Bounded in count
and time; the latency the proxy adds is measured by bench/serve.py."""

import asyncio
import json

import pytest

httpx = pytest.importorskip("httpx", reason="the serve extra is not installed")

from velthorn.serve.headers import TOKENS_HEADER

from serve_support import example_tools, stub_and_proxy, to_anthropic

REQUESTS = 200
CONNECTIONS = 50  # the proxy's upstream connections: the others wait their turn


def _text(stream: bytes) -> str:
    """The text of a streamed Messages answer."""
    text = ""
    for line in stream.decode().splitlines():
        if line.startswith("data: "):
            event = json.loads(line[6:])
            if event["type"] == "content_block_delta" and event["delta"]["type"] == "text_delta":
                text += event["delta"]["text"]
    return text


def test_concurrent_streams_each_get_their_own_answer():
    tools = [to_anthropic(t) for t in example_tools()]

    async def one(client, url, i):
        body = {"model": "m", "max_tokens": 8, "stream": True, "metadata": {"user_id": f"user-{i}"},
                "messages": [{"role": "user", "content": f"request {i}: open a ticket"}], "tools": tools}
        async with client.stream("POST", url + "/v1/messages", json=body,
                                 headers={"x-stub-tag": f"answer-{i}", "x-stub-mode": "slow"}) as answer:
            chunks = [chunk async for chunk in answer.aiter_raw()]
            return answer.status_code, answer.headers.get(TOKENS_HEADER.decode()), b"".join(chunks)

    async def run(url):
        limits = httpx.Limits(max_connections=REQUESTS, max_keepalive_connections=REQUESTS)
        async with httpx.AsyncClient(limits=limits, timeout=60) as client:
            return await asyncio.wait_for(asyncio.gather(*(one(client, url, i) for i in range(REQUESTS))), 120)

    with stub_and_proxy(max_connections=CONNECTIONS) as (stub, _, proxy):
        results = asyncio.run(run(proxy.url))
        received = [r.json() for r in stub.received]
    assert len(received) == REQUESTS
    assert sorted(r["metadata"]["user_id"] for r in received) == sorted(f"user-{i}" for i in range(REQUESTS))
    for i, (status, tokens, stream) in enumerate(results):
        assert status == 200 and tokens and tokens.startswith("before=")
        assert _text(stream) == f"answer-{i}"
        assert stream.endswith(b'data: {"type": "message_stop"}\n\n')
    assert all(len(r["tools"]) < len(tools) for r in received)
