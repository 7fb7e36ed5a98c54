"""The proxy's /velthorn/stats page: the figures as JSON, and the same as
HTML with a plot, read by a real headless browser when one is installed."""

import os
import re
import shutil
import subprocess

import pytest

httpx = pytest.importorskip("httpx", reason="the serve extra is not installed")

from velthorn.serve import pruning
from velthorn.serve.headers import TOKENS_HEADER

from serve_support import example_tools, stub_and_proxy, to_anthropic, to_chat

BROWSERS = ("chromium", "chromium-browser", "google-chrome")


@pytest.fixture(scope="module")
def traffic():
    """A proxy that saw three pruned requests (two routes), one it could
    not prune and one of another route; with the tokens each header gave."""
    with stub_and_proxy() as (stub, _, proxy):
        messages = [{"role": "user", "content": "open a bug in the tracker"}]
        anthropic_body = {"model": "m", "max_tokens": 8, "messages": messages,
                          "tools": [to_anthropic(t) for t in example_tools()]}
        chat_body = {"model": "m", "messages": messages, "tools": [to_chat(t) for t in example_tools()]}
        tokens = []
        for path, body in [("/v1/messages", anthropic_body), ("/v1/chat/completions", chat_body),
                           ("/v1/messages", {**anthropic_body, "tools": anthropic_body["tools"][:5]})]:
            header = httpx.post(proxy.url + path, json=body, timeout=10).headers[TOKENS_HEADER.decode()]
            before, after = (int(part.split("=")[1]) for part in header.split(", "))
            tokens.append((path, before, after))
        httpx.post(proxy.url + "/v1/messages", content=b"{not json", timeout=10)
        httpx.get(proxy.url + "/v1/models", timeout=10)
        yield stub, proxy, tokens


def test_the_figures_as_json(traffic):
    stub, proxy, tokens = traffic
    answer = httpx.get(proxy.url + "/velthorn/stats", timeout=10)
    assert answer.headers["content-type"] == "application/json"
    stats = answer.json()
    assert len(stub.received) == 5  # the page is the proxy's own, never forwarded
    before, after = sum(t[1] for t in tokens), sum(t[2] for t in tokens)
    assert {k: stats[k] for k in ("requests", "pruned", "passed_through", "other_routes", "tokens_before",
                                  "tokens_after", "tokens_saved")} == {
        "requests": 5, "pruned": 3, "passed_through": 1, "other_routes": 1, "tokens_before": before,
        "tokens_after": after, "tokens_saved": before - after}
    messages = [t for t in tokens if t[0] == "/v1/messages"]
    assert stats["routes"]["/v1/messages"] == {
        "requests": 3, "pruned": 2, "passed_through": 1, "tokens_before": sum(t[1] for t in messages),
        "tokens_after": sum(t[2] for t in messages), "tokens_saved": sum(t[1] - t[2] for t in messages)}
    assert stats["routes"]["/v1/chat/completions"]["pruned"] == 1
    assert stats["reasons"] == {pruning.NOT_JSON: 1}
    assert [(r["request"], r["route"], r["tokens_saved"]) for r in stats["recent"]] == [
        (i, path, b - a) for i, (path, b, a) in enumerate(tokens, 1)]
    assert all(before > after for _, before, after in tokens)


def _figures(page: str) -> dict[str, int]:
    return {key: int(value) for key, value in re.findall(r'<td id="(\w+)">(\d+)</td>', page)}


@pytest.mark.parametrize("query, accept", [("?format=html", ""), ("", "text/html,application/xhtml+xml")])
def test_the_figures_as_a_page(traffic, query, accept):
    _, proxy, tokens = traffic
    page = httpx.get(proxy.url + "/velthorn/stats" + query, headers={"accept": accept}, timeout=10)
    assert page.headers["content-type"].startswith("text/html")
    stats = httpx.get(proxy.url + "/velthorn/stats?format=json", timeout=10).json()
    figures = _figures(page.text)
    assert figures == {key: stats[key] for key in figures} and len(figures) == 7
    assert f'data-points="{len(tokens)}"' in page.text


def test_a_headless_browser_reads_the_page(traffic, tmp_path):
    browser = next((found for name in BROWSERS if (found := shutil.which(name))), None)
    if browser is None:
        pytest.skip("no headless browser: apt-get install chromium (.ci/run installs it when it can)")
    _, proxy, tokens = traffic
    url = proxy.url + "/velthorn/stats"
    # A sanitizer runtime preloaded for the test suite is not the browser's.
    env = {key: value for key, value in os.environ.items() if key != "LD_PRELOAD"}
    dom = subprocess.run([browser, "--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                          f"--user-data-dir={tmp_path / 'profile'}", "--dump-dom", url],
                         capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL, env=env)
    assert dom.returncode == 0, dom.stderr[-2000:]
    stats = httpx.get(url + "?format=json", timeout=10).json()
    figures = _figures(dom.stdout)
    assert figures["pruned"] == 3 and figures["tokens_saved"] == stats["tokens_saved"] > 0
    assert re.search(r'<svg id="plot" data-points="3"', dom.stdout)
    assert dom.stdout.count("<circle") == len(tokens)
