"""The official SDKs pointed at the proxy by their base URL, end to end on
loopback: the stub upstream sees the pruned tools and every other byte of
the body and every header as the SDK sent them, and the SDK parses the
answer, plain and streamed, with a tool call of the conversation in
flight."""

import json

import pytest

anthropic = pytest.importorskip("anthropic", reason="the test extra is not installed")
openai = pytest.importorskip("openai", reason="the test extra is not installed")

import velthorn
from velthorn.serve.headers import TOKENS_HEADER, UNPRUNED_HEADER
from velthorn.serve.pruning import read_members

from serve_support import ARGUMENTS, example_tools, stub_and_proxy, to_anthropic, to_chat, to_responses

KEY = "sk-test-key-not-real-0001"
QUESTION = "Open a high-priority bug in the WEB project: the login page crashes on Safari."
CALLED = "mcp__tracker__search_tickets"  # called earlier in each conversation
CALL_INPUT = {"query": "login page Safari"}


@pytest.fixture(scope="module")
def servers():
    with stub_and_proxy() as running:
        yield running


def messages_call(base_url, stream):
    client = anthropic.Anthropic(base_url=base_url, api_key=KEY, max_retries=0)
    messages = [
        {"role": "user", "content": QUESTION},
        {"role": "assistant", "content": [{"type": "text", "text": "Let me check for an existing ticket."},
                                          {"type": "tool_use", "id": "toolu_1", "name": CALLED,
                                           "input": CALL_INPUT}]},
        {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "toolu_1", "content": "[]"}]},
    ]
    raw = client.messages.with_raw_response.create(
        model="claude-test", max_tokens=256, system="You file bugs.", messages=messages, stream=stream,
        tools=[to_anthropic(t) for t in example_tools()], extra_headers={"x-custom": "kept"})
    parsed = raw.parse()
    if stream:
        text, call = "", {}
        for event in parsed:
            if event.type == "content_block_start" and event.content_block.type == "tool_use":
                call, arguments = {"name": event.content_block.name}, ""
            elif event.type == "content_block_delta" and event.delta.type == "text_delta":
                text += event.delta.text
            elif event.type == "content_block_delta" and event.delta.type == "input_json_delta":
                arguments += event.delta.partial_json
        call["input"] = json.loads(arguments)
    else:
        text = parsed.content[0].text
        call = {"name": parsed.content[1].name, "input": parsed.content[1].input}
    return raw.headers, text, call


def chat_call(base_url, stream):
    client = openai.OpenAI(base_url=base_url + "/v1", api_key=KEY, max_retries=0)
    messages = [
        {"role": "system", "content": "You file bugs."},
        {"role": "user", "content": QUESTION},
        {"role": "assistant", "content": None, "tool_calls": [
            {"id": "call_1", "type": "function", "function": {"name": CALLED, "arguments": json.dumps(CALL_INPUT)}}]},
        {"role": "tool", "tool_call_id": "call_1", "content": "[]"},
    ]
    raw = client.chat.completions.with_raw_response.create(
        model="gpt-test", messages=messages, stream=stream, tools=[to_chat(t) for t in example_tools()],
        extra_headers={"x-custom": "kept"})
    parsed = raw.parse()
    if stream:
        text, name, arguments = "", None, ""
        for chunk in parsed:
            delta = chunk.choices[0].delta
            text += delta.content or ""
            for tool_call in delta.tool_calls or []:
                name = name or tool_call.function.name
                arguments += tool_call.function.arguments or ""
        call = {"name": name, "input": json.loads(arguments)}
    else:
        message = parsed.choices[0].message
        text = message.content
        call = {"name": message.tool_calls[0].function.name,
                "input": json.loads(message.tool_calls[0].function.arguments)}
    return raw.headers, text, call


def responses_call(base_url, stream):
    client = openai.OpenAI(base_url=base_url + "/v1", api_key=KEY, max_retries=0)
    items = [
        {"role": "user", "content": QUESTION},
        {"type": "function_call", "call_id": "call_1", "name": CALLED, "arguments": json.dumps(CALL_INPUT)},
        {"type": "function_call_output", "call_id": "call_1", "output": "[]"},
    ]
    raw = client.responses.with_raw_response.create(
        model="gpt-test", input=items, stream=stream, tools=[to_responses(t) for t in example_tools()],
        extra_headers={"x-custom": "kept"})
    parsed = raw.parse()
    if stream:
        events = list(parsed)
        assert events[-1].type == "response.completed"
        deltas = [e.delta for e in events if e.type == "response.output_text.delta"]
        assert "".join(deltas) == events[-1].response.output_text
        parsed = events[-1].response
    call = parsed.output[1]
    return raw.headers, parsed.output_text, {"name": call.name, "input": json.loads(call.arguments)}


CALLS = {"/v1/messages": messages_call, "/v1/chat/completions": chat_call, "/v1/responses": responses_call}


def _other_members(body: bytes) -> str:
    """The body's text with the value of "tools" cut out."""
    text = body.decode()
    for key, _, start, end in read_members(text):
        if key == "tools":
            return text[:start] + text[end:]
    raise AssertionError("no tools in the body")


def _headers(received, *skip):
    """The headers that came from the client (host and connection are the
    last hop's)."""
    return [(k.lower(), v) for k, v in received.headers if k.lower() not in (b"host", b"connection", *skip)]


def _tool_names(body):
    return [t.get("name") or t["function"]["name"] for t in body["tools"]]


@pytest.mark.parametrize("stream", [False, True], ids=["plain", "streamed"])
@pytest.mark.parametrize("route", list(CALLS))
def test_an_sdk_call_through_the_proxy(servers, route, stream):
    stub, upstream, proxy = servers
    call = CALLS[route]
    # The same call straight to the stub shows what the SDK sends.
    call(upstream.url, stream)
    direct = stub.received[-1]
    headers, text, tool_call = call(proxy.url, stream)
    proxied = stub.received[-1]

    assert (proxied.method, proxied.raw_path) == ("POST", route.encode())
    # The tools are pruned as prune_request prunes them; the tool the
    # conversation called stays.
    expected = velthorn.prune_request(direct.json(), pruner=velthorn.Pruner())
    assert proxied.json()["tools"] == expected.request["tools"]
    names = _tool_names(proxied.json())
    assert CALLED in names and len(names) < len(_tool_names(direct.json()))
    # Everything else is byte for byte what the SDK sent, the key included.
    assert _other_members(proxied.body) == _other_members(direct.body)
    assert _headers(proxied, b"content-length") == _headers(direct, b"content-length")
    assert proxied.header("content-length") == str(len(proxied.body))
    assert KEY in (proxied.header("authorization") or "") + (proxied.header("x-api-key") or "")
    assert proxied.header("x-custom") == "kept"

    # The SDK read the answer, which offered the first tool of the pruned list.
    assert text == "Hello from the stub"
    assert tool_call == {"name": names[0], "input": ARGUMENTS}
    report = expected.report
    assert headers[TOKENS_HEADER.decode()] == f"before={report.tokens_before}, after={report.tokens_after}"
    assert UNPRUNED_HEADER.decode() not in headers
    assert headers["x-stub"] == ("stream" if stream else "plain")


def test_async_sdk_streams_through_the_proxy(servers):
    import asyncio

    stub, _, proxy = servers

    async def run():
        client = anthropic.AsyncAnthropic(base_url=proxy.url, api_key=KEY, max_retries=0)
        async with client.messages.stream(model="claude-test", max_tokens=64, messages=[
                {"role": "user", "content": QUESTION}], tools=[to_anthropic(t) for t in example_tools()]) as stream:
            texts = [text async for text in stream.text_stream]
            message = await stream.get_final_message()
        await client.close()
        return texts, message

    texts, message = asyncio.run(asyncio.wait_for(run(), 30))
    assert "".join(texts) == "Hello from the stub" and len(texts) == 2
    assert message.content[1].name == _tool_names(stub.received[-1].json())[0]
    assert message.stop_reason == "tool_use"
