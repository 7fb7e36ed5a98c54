"""What the proxy has done since it started: requests seen, pruned and
passed through, tool tokens saved in total and per route, and the savings
of the latest pruned requests; as JSON and as a small HTML page with a plot
of the tokens saved per request."""

from __future__ import annotations

import html
import threading
import time
from collections import Counter, deque
from typing import Any

__all__ = ["Stats", "render_html"]

# How many of the latest pruned requests the plot shows.
RECENT = 500


def _route_figures() -> dict[str, int]:
    return {"requests": 0, "pruned": 0, "passed_through": 0, "tokens_before": 0, "tokens_after": 0,
            "tokens_saved": 0}


class Stats:
    """Counters of one proxy, safe to update from several threads.

    Every request forwarded counts in "requests"; those of the pruning
    routes count in "pruned" or "passed_through" (sent unpruned, with the
    reason counted in "reasons"), the others in "other_routes"."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._started = time.time()
        self._totals = {"requests": 0, "pruned": 0, "passed_through": 0, "other_routes": 0}
        self._tokens = {"tokens_before": 0, "tokens_after": 0}
        self._routes: dict[str, dict[str, int]] = {}
        self._reasons: Counter[str] = Counter()
        self._recent: deque[dict[str, Any]] = deque(maxlen=RECENT)
        self._count = 0

    def other_route(self) -> None:
        with self._lock:
            self._totals["requests"] += 1
            self._totals["other_routes"] += 1

    def passed_through(self, route: str, reason: str) -> None:
        with self._lock:
            self._totals["requests"] += 1
            self._totals["passed_through"] += 1
            figures = self._routes.setdefault(route, _route_figures())
            figures["requests"] += 1
            figures["passed_through"] += 1
            self._reasons[reason] += 1

    def pruned(self, route: str, tokens_before: int, tokens_after: int) -> None:
        with self._lock:
            self._totals["requests"] += 1
            self._totals["pruned"] += 1
            self._tokens["tokens_before"] += tokens_before
            self._tokens["tokens_after"] += tokens_after
            figures = self._routes.setdefault(route, _route_figures())
            figures["requests"] += 1
            figures["pruned"] += 1
            figures["tokens_before"] += tokens_before
            figures["tokens_after"] += tokens_after
            figures["tokens_saved"] += tokens_before - tokens_after
            self._count += 1
            self._recent.append({"request": self._count, "time": round(time.time(), 3), "route": route,
                                 "tokens_before": tokens_before, "tokens_after": tokens_after,
                                 "tokens_saved": tokens_before - tokens_after})

    def snapshot(self) -> dict[str, Any]:
        """The figures as a JSON-ready dict."""
        with self._lock:
            tokens = dict(self._tokens)
            tokens["tokens_saved"] = tokens["tokens_before"] - tokens["tokens_after"]
            return {
                "started": round(self._started, 3),
                **self._totals,
                **tokens,
                "routes": {route: dict(figures) for route, figures in sorted(self._routes.items())},
                "reasons": dict(self._reasons.most_common()),
                "recent": list(self._recent),
            }


def _plot(recent: list[dict[str, Any]]) -> str:
    """An SVG plot of the tokens saved per pruned request, oldest first."""
    width, height, pad = 640, 200, 40
    if not recent:
        return '<p id="plot-empty">No request pruned yet.</p>'
    top = max(max(r["tokens_saved"] for r in recent), 1)
    first, last = recent[0]["request"], recent[-1]["request"]
    span = max(last - first, 1)

    def x(r: dict[str, Any]) -> float:
        return pad + (width - 2 * pad) * (r["request"] - first) / span

    def y(r: dict[str, Any]) -> float:
        return height - pad + (2 * pad - height) * max(r["tokens_saved"], 0) / top

    points = " ".join(f"{x(r):.1f},{y(r):.1f}" for r in recent)
    dots = "".join(f'<circle cx="{x(r):.1f}" cy="{y(r):.1f}" r="2.5"><title>request {r["request"]}: '
                   f'{r["tokens_saved"]} tokens saved</title></circle>' for r in recent)
    return (f'<svg id="plot" data-points="{len(recent)}" width="{width}" height="{height}" '
            f'viewBox="0 0 {width} {height}" role="img" aria-label="tokens saved per request">'
            f'<line x1="{pad}" y1="{height - pad}" x2="{width - pad}" y2="{height - pad}" stroke="#888"/>'
            f'<line x1="{pad}" y1="{pad}" x2="{pad}" y2="{height - pad}" stroke="#888"/>'
            f'<text x="{pad - 4}" y="{pad + 4}" text-anchor="end" font-size="11">{top}</text>'
            f'<text x="{pad - 4}" y="{height - pad + 4}" text-anchor="end" font-size="11">0</text>'
            f'<text x="{pad}" y="{height - pad + 16}" font-size="11">request {first}</text>'
            f'<text x="{width - pad}" y="{height - pad + 16}" text-anchor="end" font-size="11">request {last}</text>'
            f'<polyline points="{points}" fill="none" stroke="#2a6fb0" stroke-width="1.5"/>'
            f'<g fill="#2a6fb0">{dots}</g></svg>')


def render_html(snapshot: dict[str, Any]) -> str:
    """The figures of `snapshot` as a small page that reloads itself."""
    esc = html.escape
    totals = [("requests", "requests seen"), ("pruned", "pruned"), ("passed_through", "passed through unpruned"),
              ("other_routes", "other routes, forwarded untouched"), ("tokens_before", "tool tokens received"),
              ("tokens_after", "tool tokens sent"), ("tokens_saved", "tool tokens saved")]
    total_rows = "".join(f'<tr><th>{label}</th><td id="{key}">{snapshot[key]}</td></tr>' for key, label in totals)
    route_rows = "".join(
        f'<tr data-route="{esc(route)}"><td>{esc(route)}</td><td>{f["requests"]}</td><td>{f["pruned"]}</td>'
        f'<td>{f["passed_through"]}</td><td>{f["tokens_saved"]}</td></tr>'
        for route, f in snapshot["routes"].items())
    reason_rows = "".join(f"<tr><td>{esc(reason)}</td><td>{count}</td></tr>"
                          for reason, count in snapshot["reasons"].items())
    return f"""<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><meta http-equiv="refresh" content="5">
<title>velthorn serve</title>
<style>body{{font-family:sans-serif;margin:2em}}table{{border-collapse:collapse;margin-bottom:1.5em}}
th,td{{padding:2px 10px;text-align:left}}td{{text-align:right}}</style></head>
<body><h1>velthorn serve</h1>
<table id="totals">{total_rows}</table>
<h2>Per route</h2>
<table id="routes"><tr><th>route</th><th>requests</th><th>pruned</th><th>passed through</th>
<th>tool tokens saved</th></tr>{route_rows}</table>
<h2>Passed through unpruned, by reason</h2>
<table id="reasons"><tr><th>reason</th><th>requests</th></tr>{reason_rows}</table>
<h2>Tool tokens saved per pruned request</h2>
{_plot(snapshot["recent"])}
<p>The same figures as JSON: <a href="?format=json">?format=json</a></p>
</body></html>
"""
