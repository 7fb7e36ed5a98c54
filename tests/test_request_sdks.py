"""The official SDKs send what prune_request gives them: each client is
handed the pruned body as its keyword arguments, and a transport that
answers in place of the API captures the HTTP request it would send (no
network)."""

import copy
import importlib
import json

import pytest

import velthorn
from test_request_pruning import PRUNE_ALL, anthropic_in_flight, chat_in_flight, responses_in_flight

ANSWERS = {
    "/v1/messages": {"id": "msg_1", "type": "message", "role": "assistant", "model": "m",
                     "content": [{"type": "text", "text": "ok"}], "stop_reason": "end_turn", "stop_sequence": None,
                     "usage": {"input_tokens": 1, "output_tokens": 1}},
    "/v1/chat/completions": {"id": "c", "object": "chat.completion", "created": 0, "model": "m", "choices": [
        {"index": 0, "message": {"role": "assistant", "content": "ok"}, "finish_reason": "stop"}]},
    "/v1/responses": {"id": "r", "object": "response", "created_at": 0, "model": "m", "output": [],
                      "status": "completed", "parallel_tool_calls": True, "tool_choice": "auto", "tools": []},
}


def capturing_client(sdk, sent):
    """A client of `sdk` whose HTTP requests are answered here; the JSON
    body of each lands in `sent`."""
    # The HTTP library the SDK is built on (its default client derives from
    # that library's client).
    http = importlib.import_module(sdk.DefaultHttpxClient.__mro__[1].__module__.split(".")[0])

    def answer(request):
        sent.append((request.url.path, json.loads(request.content)))
        return http.Response(200, json=ANSWERS[request.url.path])

    return getattr(sdk, "Anthropic" if sdk.__name__ == "anthropic" else "OpenAI")(
        api_key="test-key", max_retries=0, http_client=sdk.DefaultHttpxClient(transport=http.MockTransport(answer)))


@pytest.mark.parametrize("sdk_name, make, call, path", [
    ("anthropic", anthropic_in_flight, lambda c: c.messages.create, "/v1/messages"),
    ("openai", chat_in_flight, lambda c: c.chat.completions.create, "/v1/chat/completions"),
    ("openai", responses_in_flight, lambda c: c.responses.create, "/v1/responses"),
])
def test_the_sdk_sends_the_pruned_body(sdk_name, make, call, path):
    sdk = pytest.importorskip(sdk_name)
    body = make()
    body["tool_choice"] = {"type": "auto"} if sdk_name == "anthropic" else "auto"
    pruned = velthorn.prune_request(body, ctx=PRUNE_ALL, pruner=velthorn.Pruner(max_tools=1))
    expected = json.loads(json.dumps(pruned.request))
    before = copy.deepcopy(pruned.request)
    sent = []
    call(capturing_client(sdk, sent))(**pruned.request)
    assert pruned.request == before  # the SDK took the body as it is
    assert sent == [(path, expected)]
    assert len(sent[0][1]["tools"]) < len(body["tools"])
