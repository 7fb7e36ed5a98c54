"""What `velthorn serve` adds to a request, on loopback.

The stub model API of the tests runs in this process; the proxy runs as the
command does (`python -m velthorn serve`), in a process of its own. One
client sends the same requests, one after the other on a kept-alive
connection, straight to the stub and through the proxy, and the medians
are compared:

- "added, pruned route": a plain Messages request with the 31 tools of the
  bundled example (pruned on the way);
- "prune itself": the proxy's pruning call alone on that body, warm, in
  this process (``velthorn.serve.pruning.prune_body``, with the tool list
  known from the body before, as in the proxy);
- "added beyond the prune": the first less the second, the proxy's own
  cost (goal: at most 1 ms);
- "added, other route": a request the proxy forwards untouched;
- "processor time": what the proxy process used per request, pruning
  included or not (on a busy machine the latencies above grow with the
  other processes' load; this figure does not);
- "200 concurrent streams": the wall time of 200 streaming requests at once
  through the proxy and straight to the stub.

Run alone: python bench/serve.py
"""

import asyncio
import json
import os
import pathlib
import socket
import statistics
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests"))

ROUNDS = 300
STREAMS = 200


def _median_ms(client, url, body, rounds=ROUNDS):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        answer = client.post(url, content=body, headers={"content-type": "application/json", "x-api-key": "k"})
        answer.read()
        times.append(time.perf_counter() - start)
        assert answer.status_code == 200, answer.text
    return statistics.median(times) * 1e3


def _cpu_seconds(pid):
    """The processor time a process has used (user and system), which the
    load of other processes on the machine does not change."""
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def _start_proxy(upstream):
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        port = sock.getsockname()[1]
    process = subprocess.Popen([sys.executable, "-m", "velthorn", "serve", "--upstream", upstream, "--port",
                                str(port)], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        with socket.socket() as sock:
            if sock.connect_ex(("127.0.0.1", port)) == 0:
                return process, f"http://127.0.0.1:{port}"
        time.sleep(0.05)
    process.kill()
    raise RuntimeError("the proxy did not start")


async def _streams(url, body):
    import httpx

    limits = httpx.Limits(max_connections=STREAMS, max_keepalive_connections=STREAMS)
    async with httpx.AsyncClient(limits=limits, timeout=60) as client:
        async def one():
            async with client.stream("POST", url + "/v1/messages", content=body,
                                     headers={"content-type": "application/json"}) as answer:
                async for _ in answer.aiter_raw():
                    pass
        start = time.perf_counter()
        await asyncio.wait_for(asyncio.gather(*(one() for _ in range(STREAMS))), 120)
        return time.perf_counter() - start


def measure():
    import httpx

    import velthorn
    from serve_support import ServerThread, StubUpstream, example_tools, to_anthropic
    from velthorn.serve.pruning import ToolTexts, prune_body

    request = {"model": "m", "max_tokens": 64, "messages": [
        {"role": "user", "content": "Open a high-priority bug in the WEB project: the login page crashes."}],
        "tools": [to_anthropic(t) for t in example_tools()]}
    body = json.dumps(request).encode()
    stream_body = json.dumps({**request, "stream": True}).encode()
    pruner, known = velthorn.Pruner(), ToolTexts()
    prune_body(body, pruner, known=known)
    prune_times = []
    for _ in range(ROUNDS):
        start = time.perf_counter()
        prune_body(body, pruner, known=known)
        prune_times.append(time.perf_counter() - start)
    figures = {"prune": statistics.median(prune_times) * 1e3}
    with ServerThread(StubUpstream().app) as stub:
        process, proxy = _start_proxy(stub.url)
        try:
            with httpx.Client(timeout=30) as client:
                for name, path in (("pruned", "/v1/messages"), ("other", "/v1/messages/count_tokens")):
                    _median_ms(client, proxy + path, body, 20)  # warm: the catalog, the connections
                    figures[f"{name} direct"] = _median_ms(client, stub.url + path, body)
                    used = _cpu_seconds(process.pid)
                    figures[f"{name} proxied"] = _median_ms(client, proxy + path, body)
                    figures[f"{name} cpu"] = (_cpu_seconds(process.pid) - used) / ROUNDS * 1e3
            figures["streams direct"] = asyncio.run(_streams(stub.url, stream_body))
            figures["streams proxied"] = asyncio.run(_streams(proxy, stream_body))
        finally:
            process.terminate()
            process.wait(30)
    return figures


def rows(ctx):
    try:
        import httpx  # noqa: F401
        import uvicorn  # noqa: F401
    except ImportError:
        return [{"label": "serve", "value": "skipped: needs the serve extra (pip install '.[serve]')"}]
    f = measure()
    added = f["pruned proxied"] - f["pruned direct"]
    return [
        {"label": "serve: added per request, pruned route (median)", "value": f"{added:.2f} ms"},
        {"label": "serve: the prune itself (median)", "value": f"{f['prune']:.2f} ms"},
        {"label": "serve: added beyond the prune", "value": f"{added - f['prune']:.2f} ms", "goal": "<= 1 ms"},
        {"label": "serve: added per request, other route (median)",
         "value": f"{f['other proxied'] - f['other direct']:.2f} ms"},
        {"label": "serve: proxy's processor time per request, pruned route", "value": f"{f['pruned cpu']:.2f} ms"},
        {"label": "serve: proxy's processor time per request, other route", "value": f"{f['other cpu']:.2f} ms",
         "goal": "<= 1 ms"},
        {"label": f"serve: {STREAMS} concurrent streams, proxied / direct",
         "value": f"{f['streams proxied']:.2f} s / {f['streams direct']:.2f} s"},
    ]


if __name__ == "__main__":
    for row in rows(None):
        print(f"{row['label']:<55} {row['value']:>18}  {row.get('goal', '')}")
