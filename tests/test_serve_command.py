"""The `velthorn serve` command: where it may listen, its arguments, and a
clean stop on SIGINT or SIGTERM that lets the requests in flight finish."""

import json
import signal
import socket
import subprocess
import sys
import threading
import time

import pytest

httpx = pytest.importorskip("httpx", reason="the serve extra is not installed")

from velthorn.cli import main
from velthorn.serve.settings import bind_check

from serve_support import LOOPBACK, ServerThread, StubUpstream, example_tools, free_port, to_anthropic

KEY = "sk-test-key-not-real-0003"


@pytest.mark.parametrize("host, allowed, refused, warned", [
    ("127.0.0.1", False, False, False),
    ("127.8.9.10", False, False, False),
    ("localhost", False, False, False),
    ("::1", False, False, False),
    ("[::1]", False, False, False),
    ("0.0.0.0", False, True, False),
    ("192.168.1.20", False, True, False),
    ("::", False, True, False),
    ("proxy.example", False, True, False),
    ("0.0.0.0", True, False, True),
    ("10.0.0.7", True, False, True),
])
def test_only_loopback_unless_allowed_and_then_a_warning(host, allowed, refused, warned):
    refusal, warning = bind_check(host, allowed)
    assert (refusal is not None, warning is not None) == (refused, warned)
    if refused:
        assert "--allow-remote" in refusal


@pytest.mark.parametrize("args, message", [
    (["--host", "10.0.0.7"], "not a loopback address"),
    (["--upstream", "ftp://example"], "must be an http:// or https:// URL"),
    (["--upstream", "https://api.example?x=1"], "no query or fragment"),
])
def test_bad_settings_are_refused_before_listening(capsys, args, message):
    assert main(["serve", "--upstream", f"http://{LOOPBACK}:1", *args]) == 2
    assert message in capsys.readouterr().err


@pytest.mark.parametrize("args", [["--max-connections", "0"], ["--timeout", "-1"], ["--port", "x"],
                                  ["--policy-mcp", "keep_everything"], []])
def test_bad_arguments_exit_with_status_2(capsys, args):
    upstream = [] if not args else ["--upstream", f"http://{LOOPBACK}:1"]
    with pytest.raises(SystemExit) as exited:
        main(["serve", *upstream, *args])
    assert exited.value.code == 2


def _wait_listening(port, process, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        assert process.poll() is None, process.communicate()[1]
        with socket.socket() as sock:
            if sock.connect_ex((LOOPBACK, port)) == 0:
                return
        time.sleep(0.05)
    raise AssertionError("the proxy did not start")


@pytest.mark.parametrize("stop", [signal.SIGTERM, signal.SIGINT], ids=["SIGTERM", "SIGINT"])
def test_a_stop_signal_lets_the_streams_in_flight_finish(stop):
    stub = StubUpstream(slow=0.1)
    body = {"model": "m", "max_tokens": 16, "stream": True, "messages": [{"role": "user", "content": "hi"}],
            "tools": [to_anthropic(t) for t in example_tools()]}
    with ServerThread(stub.app) as upstream:
        port = free_port()
        process = subprocess.Popen([sys.executable, "-m", "velthorn", "serve", "--upstream", upstream.url,
                                    "--port", str(port)], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        try:
            _wait_listening(port, process)
            first_chunk, result = threading.Event(), {}

            def stream():
                with httpx.stream("POST", f"http://{LOOPBACK}:{port}/v1/messages", json=body, timeout=20,
                                  headers={"x-stub-mode": "slow", "x-api-key": KEY}) as answer:
                    result["headers"] = answer.headers
                    chunks = []
                    for chunk in answer.iter_raw():
                        chunks.append(chunk)
                        first_chunk.set()
                    result["body"] = b"".join(chunks)

            thread = threading.Thread(target=stream)
            thread.start()
            assert first_chunk.wait(20)
            process.send_signal(stop)
            time.sleep(0.3)
            # No new request is taken once the stop began...
            with pytest.raises(httpx.ConnectError):
                httpx.get(f"http://{LOOPBACK}:{port}/velthorn/stats", timeout=5)
            # ... but the one in flight gets all of its answer.
            thread.join(20)
            assert result["body"] == b"".join(stub.sent[0])
            assert "before=" in result["headers"]["x-velthorn-tool-tokens"]
            _, err = process.communicate(timeout=30)
        finally:
            if process.poll() is None:
                process.kill()
                process.communicate()
    assert process.returncode == 0, err
    assert "Traceback" not in err and KEY not in err
    assert "POST /v1/messages -> 200, tool tokens" in err
    assert json.loads(stub.received[0].body)["tools"]


def test_without_the_serve_extra_only_serve_says_what_is_missing(monkeypatch, capsys, tmp_path):
    for name in ("uvicorn", "starlette", "aiohttp", "velthorn.serve.server", "velthorn.serve.app"):
        monkeypatch.setitem(sys.modules, name, None)  # as if not installed
    text = tmp_path / "t.txt"
    text.write_text("hello")
    assert main(["count", str(text)]) == 0
    assert main(["serve", "--upstream", f"http://{LOOPBACK}:1"]) == 1
    assert "needs the serve extra: pip install 'velthorn[serve]'" in capsys.readouterr().err
