"""What the proxy forwards as it came: bodies it cannot prune (fail open),
every other route, the headers; and what the client gets when the upstream
fails: its errors as it gave them, a cut connection when it breaks off,
the proxy's own answer when it cannot be reached or is too slow."""

import gzip
import json
import logging
import socket
import threading
import time

import pytest

httpx = pytest.importorskip("httpx", reason="the serve extra is not installed")
anthropic = pytest.importorskip("anthropic", reason="the test extra is not installed")
openai = pytest.importorskip("openai", reason="the test extra is not installed")

import velthorn
from velthorn.serve import pruning
from velthorn.serve.app import COMPRESSED, TOO_LARGE
from velthorn.serve.headers import TOKENS_HEADER, UNPRUNED_HEADER
from velthorn.serve.server import server_config
from velthorn.serve.settings import ServeSettings

from serve_support import (LOOPBACK, ServerThread, StubUpstream, error_body, example_tools, free_port,
                           stub_and_proxy, to_anthropic)

KEY = "sk-test-key-not-real-0002"
SECRET = "body-secret-5f3a"  # in the bodies: never in a log line
MAX_BODY = 50_000
READ_TIMEOUT = 1.0


@pytest.fixture(scope="module")
def servers():
    with stub_and_proxy(StubUpstream(stall=3 * READ_TIMEOUT, slow=0.2), max_body=MAX_BODY,
                        read_timeout=READ_TIMEOUT) as running:
        yield running


def _messages_body(**extra):
    return {"model": "m", "max_tokens": 16, "messages": [{"role": "user", "content": f"file a bug {SECRET}"}],
            "tools": [to_anthropic(t) for t in example_tools()], **extra}


def _post(proxy, path, content, **headers):
    return httpx.post(proxy.url + path, content=content, headers={"x-api-key": KEY, **headers}, timeout=10)


# -- fail open ---------------------------------------------------------------

FAIL_OPEN = [
    ("/v1/messages", b'{"model": "m", "messages": [{"role": "user", "content": "' + SECRET.encode() + b'"}',
     {}, pruning.NOT_JSON),
    ("/v1/chat/completions", json.dumps({"model": "m", "prompt": SECRET}).encode(), {}, pruning.NOT_UNDERSTOOD),
    ("/v1/messages", gzip.compress(json.dumps(_messages_body()).encode()), {"content-encoding": "gzip"},
     COMPRESSED),
    ("/v1/responses", json.dumps({"model": "m", "input": SECRET + "x" * MAX_BODY}).encode(), {}, TOO_LARGE),
]


@pytest.mark.parametrize("path, body, headers, reason", FAIL_OPEN,
                         ids=["malformed", "unknown shape", "compressed", "too large"])
def test_a_body_that_cannot_be_pruned_goes_on_as_it_came(servers, caplog, path, body, headers, reason):
    stub, _, proxy = servers
    with caplog.at_level(logging.INFO, logger="velthorn.serve"):
        answer = _post(proxy, path, body, **headers)
    received = stub.received[-1]
    assert received.body == body and received.header("x-api-key") == KEY
    assert answer.headers[UNPRUNED_HEADER.decode()] == reason
    assert TOKENS_HEADER.decode() not in answer.headers
    # The stub read what it could and answered; the client gets that answer.
    assert answer.headers.get("x-stub-error") == ("yes" if answer.status_code == 400 else None)
    assert answer.status_code in (200, 400)
    lines = [r.getMessage() for r in caplog.records if r.name == "velthorn.serve"]
    assert len(lines) == 1 and reason in lines[0] and f"POST {path} -> {answer.status_code}" in lines[0]
    assert all(SECRET not in line and KEY not in line for line in lines)


def test_a_pruning_error_lets_the_request_through(servers, monkeypatch, caplog):
    stub, _, proxy = servers

    def fail(*args, **kwargs):
        raise RuntimeError("injected fault")

    monkeypatch.setattr(velthorn, "prune_request", fail)
    body = json.dumps(_messages_body()).encode()
    with caplog.at_level(logging.INFO, logger="velthorn.serve"):
        answer = _post(proxy, "/v1/messages", body)
    assert answer.status_code == 200 and answer.json()["content"][0]["text"] == "Hello from the stub"
    assert stub.received[-1].body == body
    assert answer.headers[UNPRUNED_HEADER.decode()] == pruning.PRUNING_FAILED
    [line] = [r.getMessage() for r in caplog.records if r.name == "velthorn.serve"]
    assert "pruning failed (RuntimeError: injected fault)" in line and SECRET not in line


def test_a_chunked_body_is_read_whole_and_pruned(servers):
    stub, _, proxy = servers
    body = json.dumps(_messages_body()).encode()
    answer = _post(proxy, "/v1/messages", iter([body[:1000], body[1000:]]))
    received = stub.received[-1]
    assert TOKENS_HEADER.decode() in answer.headers
    assert received.header("transfer-encoding") is None and received.header("content-length") == str(
        len(received.body))
    assert len(received.json()["tools"]) < len(example_tools())


# -- every other route, and the headers ----------------------------------------

OTHER_ROUTES = [
    ("GET", "/v1/models?limit=2&after=a%2Fb", None),
    ("GET", "/v1/a%0Ab%20c", None),                                  # logged as it came, on one line
    ("GET", "/velthorn/stats/", None),                               # only the exact path is the proxy's
    ("PATCH", "/v1/things/1", b'{"name": "x"}'),
    ("GET", "/v1/messages", None),                                   # a model route, but not POST
    ("DELETE", "/v1/files/file%2F1", None),
    ("POST", "/v1/messages/count_tokens", json.dumps(_messages_body()).encode()),
    ("PUT", "/anything/else", iter([b"chunk one, ", b"chunk two"])),   # a chunked upload
]


@pytest.mark.parametrize("method, target, body", OTHER_ROUTES, ids=[f"{m} {t}" for m, t, _ in OTHER_ROUTES])
def test_other_routes_are_forwarded_untouched(servers, caplog, method, target, body):
    stub, _, proxy = servers
    with caplog.at_level(logging.INFO, logger="velthorn.serve"):
        answer = httpx.request(method, proxy.url + target, content=body, headers={"x-api-key": KEY}, timeout=10)
    [line] = [r.getMessage() for r in caplog.records if r.name == "velthorn.serve"]
    assert line == f"{method} {target.split('?')[0]} -> 200"  # the query may hold a key: never logged
    received = stub.received[-1]
    assert (received.method, received.raw_path) == (method, target.encode())
    expected = b"chunk one, chunk two" if method == "PUT" else body or b""
    assert received.body == expected
    if body is None:
        assert received.header("content-length") is None and received.header("transfer-encoding") is None
    assert answer.status_code == 200 and answer.headers["x-stub"] == "other"
    assert UNPRUNED_HEADER.decode() not in answer.headers and TOKENS_HEADER.decode() not in answer.headers


def test_headers_travel_end_to_end_and_hop_by_hop_ones_stay_behind(servers):
    stub, _, proxy = servers
    headers = [("x-api-key", KEY), ("X-Mixed-Case", "Value"), ("x-repeat", "1"), ("x-repeat", "2"),
               ("connection", "keep-alive, x-hop"), ("x-hop", "1"), ("proxy-authorization", "Basic eDp5"),
               ("keep-alive", "timeout=5"), ("user-agent", "agent/1.0")]
    httpx.get(proxy.url + "/v1/models", headers=headers, timeout=10)
    got = [(k.decode().lower(), v.decode()) for k, v in stub.received[-1].headers]
    sent = [(k.lower(), v) for k, v in headers if k.lower() not in ("connection", "x-hop", "proxy-authorization",
                                                                     "keep-alive")]
    assert [pair for pair in got if pair[0] not in ("host", "connection", "accept", "accept-encoding")] == sent
    assert not {"x-hop", "proxy-authorization", "keep-alive"} & {k for k, _ in got}


def test_a_cookie_the_upstream_sets_goes_to_its_client_and_no_other():
    # By a host name, as real upstreams are (cookies of a bare address are
    # refused by many clients anyway).
    stub = StubUpstream()
    with ServerThread(stub.app) as upstream:
        settings = ServeSettings(upstream=f"http://localhost:{upstream.port}", host=LOOPBACK, port=0)
        with ServerThread(server_config(settings, log_config=None)) as proxy:
            answer = httpx.get(proxy.url + "/v1/models", headers={"x-stub-mode": "set-cookie"}, timeout=10)
            assert answer.headers["set-cookie"] == "session=stub-1; Path=/"
            # Another client's request: the proxy keeps no cookie of its own.
            httpx.get(proxy.url + "/v1/models", timeout=10)
            assert stub.received[-1].header("cookie") is None
            httpx.get(proxy.url + "/v1/models", headers={"cookie": "mine=1"}, timeout=10)
            assert stub.received[-1].header("cookie") == "mine=1"


def test_a_compressed_answer_reaches_the_client_as_the_upstream_sent_it(servers):
    _, _, proxy = servers
    with httpx.stream("GET", proxy.url + "/v1/models", headers={"x-stub-mode": "gzip",
                                                              "accept-encoding": "gzip"}, timeout=10) as answer:
        raw = b"".join(answer.iter_raw())
    assert answer.headers["content-encoding"] == "gzip"
    assert json.loads(gzip.decompress(raw))["path"] == "/v1/models"


def test_a_stream_reaches_the_client_event_by_event(servers):
    stub, _, proxy = servers
    body = json.dumps(_messages_body(stream=True)).encode()
    with httpx.stream("POST", proxy.url + "/v1/messages", content=body, headers={"x-stub-mode": "slow"},
                      timeout=10) as answer:
        chunks = answer.iter_raw()
        first = next(chunks)
        number = len(stub.received) - 1
        assert number not in stub.finished  # the upstream is still answering
        rest = b"".join(chunks)
    assert number in stub.finished
    assert first + rest == b"".join(stub.sent[number])
    assert first.startswith(b"event: message_start")


# -- the upstream's errors and failures --------------------------------------------

def _anthropic_call(base_url, mode):
    client = anthropic.Anthropic(base_url=base_url, api_key=KEY, max_retries=0)
    client.messages.create(model="m", max_tokens=16, messages=[{"role": "user", "content": "hi"}],
                           extra_headers={"x-stub-mode": mode})


def _openai_call(base_url, mode):
    client = openai.OpenAI(base_url=base_url + "/v1", api_key=KEY, max_retries=0)
    client.chat.completions.create(model="m", messages=[{"role": "user", "content": "hi"}],
                                   extra_headers={"x-stub-mode": mode})


@pytest.mark.parametrize("status", [400, 401, 429, 500, 529])
@pytest.mark.parametrize("call, path", [(_anthropic_call, "/v1/messages"),
                                        (_openai_call, "/v1/chat/completions")], ids=["anthropic", "openai"])
def test_upstream_errors_reach_the_sdk_as_given(servers, call, path, status):
    _, _, proxy = servers
    with pytest.raises((anthropic.APIStatusError, openai.APIStatusError)) as caught:
        call(proxy.url, f"status-{status}")
    response = caught.value.response
    assert response.status_code == status and response.json() == error_body(path, status)
    assert response.headers["x-stub-error"] == "yes" and TOKENS_HEADER.decode() in response.headers


@pytest.mark.parametrize("mode", ["drop", "stall-stream"], ids=["connection dropped", "stalled past the timeout"])
def test_a_stream_the_upstream_breaks_off_is_cut_for_the_client(servers, caplog, mode):
    stub, _, proxy = servers
    body = json.dumps(_messages_body(stream=True)).encode()
    got = []
    with caplog.at_level(logging.INFO, logger="velthorn.serve"), pytest.raises(httpx.RemoteProtocolError):
        with httpx.stream("POST", proxy.url + "/v1/messages", content=body,
                          headers={"x-stub-mode": mode}, timeout=10) as answer:
            assert answer.status_code == 200
            for chunk in answer.iter_raw():
                got.append(chunk)
    number = len(stub.received) - 1
    assert b"".join(got) == b"".join(stub.sent[number][:3])
    assert any("broke off" in r.getMessage() for r in caplog.records if r.name == "velthorn.serve")
    # The SDK sees the stream end before its end, not a quiet finish.
    client = anthropic.Anthropic(base_url=proxy.url, api_key=KEY, max_retries=0)
    stream = client.messages.create(**_messages_body(stream=True), extra_headers={"x-stub-mode": mode})
    with pytest.raises(anthropic.APIConnectionError, match="incomplete"):
        list(stream)


def test_an_upstream_that_does_not_answer_in_time_gets_a_504(servers):
    _, _, proxy = servers
    answer = _post(proxy, "/v1/messages", json.dumps(_messages_body()).encode(), **{"x-stub-mode": "stall"})
    assert answer.status_code == 504
    assert answer.json()["error"]["type"] == "proxy_error"
    assert "did not answer in time" in answer.json()["error"]["message"]


def test_an_upstream_that_cannot_be_reached_gets_a_502():
    settings = ServeSettings(upstream=f"http://{LOOPBACK}:{free_port()}", host=LOOPBACK, port=0)
    with ServerThread(server_config(settings, log_config=None)) as proxy:
        answer = _post(proxy, "/v1/messages", json.dumps(_messages_body()).encode())
    assert answer.status_code == 502 and "cannot reach the upstream" in answer.json()["error"]["message"]
    assert TOKENS_HEADER.decode() in answer.headers


def test_a_path_prefix_of_the_upstream_comes_before_every_path():
    with stub_and_proxy(upstream_suffix="/prefix/") as (stub, _, proxy):
        answer = _post(proxy, "/v1/messages?beta=true", json.dumps(_messages_body()).encode())
        assert answer.status_code == 200 and TOKENS_HEADER.decode() in answer.headers
        assert stub.received[-1].raw_path == b"/prefix/v1/messages?beta=true"


def test_requests_beyond_the_connection_limit_wait_and_then_get_a_503():
    # One upstream connection; the first stream holds it longer than the
    # second request may wait for it.
    with stub_and_proxy(StubUpstream(slow=0.1), max_connections=1, read_timeout=0.5) as (stub, _, proxy):
        body = json.dumps(_messages_body(stream=True)).encode()
        started, results = threading.Event(), {}

        def first():
            with httpx.stream("POST", proxy.url + "/v1/messages", content=body, headers={"x-stub-mode": "slow"},
                              timeout=10) as answer:
                started.set()
                results["first"] = b"".join(answer.iter_raw())

        thread = threading.Thread(target=first)
        thread.start()
        assert started.wait(10)
        second = _post(proxy, "/v1/messages", body)
        thread.join(10)
        assert second.status_code == 503 and "no upstream connection free" in second.json()["error"]["message"]
        assert results["first"].endswith(b'data: {"type": "message_stop"}\n\n')
        # Once the connection is free, requests go through again.
        assert _post(proxy, "/v1/messages", body).status_code == 200


def test_one_pruner_serves_every_request_and_builds_a_tool_set_once():
    pruner = velthorn.Pruner()
    with stub_and_proxy(pruner=pruner) as (stub, _, proxy):
        for question in ("file a bug", "what is the weather in Lisbon", "send an email to dana", "list tables"):
            body = {**_messages_body(), "messages": [{"role": "user", "content": question}]}
            answer = _post(proxy, "/v1/messages", json.dumps(body).encode())
            assert TOKENS_HEADER.decode() in answer.headers
    assert len(pruner.cache) == 1
    assert len({json.dumps(r.json()["tools"]) for r in stub.received}) > 1  # pruned for each question


def _lines_after_a_cut_body(caplog, proxy, request_line):
    """The proxy's log lines once a client sent `request_line` and the
    start of a body, then went away."""
    with caplog.at_level(logging.INFO, logger="velthorn.serve"):
        with socket.create_connection((LOOPBACK, proxy.port), timeout=10) as sock:
            sock.sendall(request_line + b" HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n{")
            time.sleep(0.2)  # the body's start read, and for a streamed route sent on
        for _ in range(100):
            lines = [r.getMessage() for r in caplog.records if r.name == "velthorn.serve"]
            if lines:
                return lines
            time.sleep(0.05)
    return []


def test_a_client_that_goes_away_frees_what_it_held(caplog):
    # One upstream connection: a stream the client abandons must give it back.
    with stub_and_proxy(StubUpstream(slow=0.2), max_connections=1, read_timeout=2.0) as (stub, _, proxy):
        body = json.dumps(_messages_body(stream=True)).encode()
        with httpx.stream("POST", proxy.url + "/v1/messages", content=body, headers={"x-stub-mode": "slow"},
                          timeout=10) as answer:
            next(answer.iter_raw())
        # A body cut short: nothing goes upstream.
        lines = _lines_after_a_cut_body(caplog, proxy, b"POST /v1/messages")
        assert lines == ["POST /v1/messages: the client went away before its body was read"]
        answer = _post(proxy, "/v1/messages", json.dumps(_messages_body()).encode())
        assert answer.status_code == 200
        assert len(stub.received) == 2


def test_a_client_that_goes_away_while_its_body_streams_on_frees_the_connection(caplog):
    # A route whose body is not read first: the proxy has begun sending it
    # upstream when the client goes; the one upstream connection comes free.
    with stub_and_proxy(max_connections=1, read_timeout=2.0) as (stub, _, proxy):
        lines = _lines_after_a_cut_body(caplog, proxy, b"PUT /v1/files/f")
        assert lines == ["PUT /v1/files/f: the client went away before its body was read"]
        assert httpx.get(proxy.url + "/v1/models", timeout=10).status_code == 200
