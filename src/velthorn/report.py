"""What a pruning saved: token counts of the tool definitions before and
after, per tool and in total, what was cut, and a plain-text table."""

from __future__ import annotations

import threading
from collections.abc import Callable, Sequence
from typing import Any, NamedTuple

__all__ = ["ToolTokens", "PruneReport", "render_table"]

# The states of a tool in a report.
PASSED_THROUGH = "passed through"   # its policy is always_include: sent as it was given
PRUNED = "pruned"                   # recomposed from the chunks that survived
DROPPED = "dropped"                 # not sent: no chunk of it survived


class ToolTokens(NamedTuple):
    """One tool of the request: its name, what happened to it ("passed
    through", "pruned" or "dropped"), and the tokens of its definition before
    and after (0 after for a dropped tool)."""

    name: str
    status: str
    before: int
    after: int

    @property
    def saved(self) -> int:
        """Tokens saved on this tool."""
        return self.before - self.after


class PruneReport:
    """The savings of one pruning.

    `tools` lists every tool of the request in the request's order. Token
    counts are those of each definition's compact JSON text (keys sorted),
    counted with the encoding in force (``cl100k_base`` unless configured),
    before pruning and as sent afterwards. `encoding` names the encoding the
    pipeline was given, else None (the process's setting).

    `fallback` is None, or why the tools were sent unpruned: a message that
    matched none of them (or a named answer that named none) would have
    left the request without them, so all of them were sent as given.
    """

    def __init__(self, tools: Sequence[ToolTokens] | Callable[[], Sequence[ToolTokens]], encoding: str | None = None,
                 removed: Callable[[], dict[str, list[dict[str, Any]]]] | None = None, fallback: str | None = None):
        # `tools` may be given as a function that lists them when first read.
        self._tools: tuple[ToolTokens, ...] | None = None
        self._list_tools: Callable[[], Sequence[ToolTokens]] = tools if callable(tools) else (lambda: tools)
        self.encoding = encoding
        self.fallback = fallback
        self._removed = removed
        self._removed_value: dict[str, list[dict[str, Any]]] | None = None
        self._lock = threading.Lock()

    def __repr__(self) -> str:
        return (f"PruneReport(tools={len(self.tools)}, tokens_before={self.tokens_before}, "
                f"tokens_after={self.tokens_after})")

    @property
    def tools(self) -> tuple[ToolTokens, ...]:
        """Every tool of the request, in the request's order."""
        if self._tools is None:
            with self._lock:
                if self._tools is None:
                    self._tools = tuple(self._list_tools())
        return self._tools

    @property
    def tokens_before(self) -> int:
        """Tokens of all tool definitions of the request."""
        return sum(t.before for t in self.tools)

    @property
    def tokens_after(self) -> int:
        """Tokens of the tool definitions sent after pruning."""
        return sum(t.after for t in self.tools)

    @property
    def tokens_saved(self) -> int:
        return self.tokens_before - self.tokens_after

    @property
    def saved_ratio(self) -> float:
        """The share of tokens saved, from 0.0 to 1.0 (0.0 for no tools)."""
        before = self.tokens_before
        return self.tokens_saved / before if before else 0.0

    @property
    def removed_chunks(self) -> dict[str, list[dict[str, Any]]]:
        """The catalog entries that did not survive, as
        ``velthorn._native.removed_chunks`` reports them: {"json": chunk
        entries, "md": enum value entries}. Worked out on first use, as it
        lists the whole catalog."""
        with self._lock:
            if self._removed_value is None:
                self._removed_value = self._removed() if self._removed else {"json": [], "md": []}
            return self._removed_value

    def counts(self, status: str) -> int:
        """How many tools ended in `status`."""
        return sum(1 for t in self.tools if t.status == status)

    def as_dict(self) -> dict[str, Any]:
        """The report as JSON-ready data: the totals, `fallback`, `encoding`
        and one {"name", "status", "before", "after"} per tool."""
        return {"encoding": self.encoding, "tools_given": len(self.tools),
                "tools_sent": len(self.tools) - self.counts(DROPPED), "tokens_before": self.tokens_before,
                "tokens_after": self.tokens_after, "tokens_saved": self.tokens_saved,
                "saved_ratio": round(self.saved_ratio, 6), "fallback": self.fallback,
                "tools": [{"name": t.name, "status": t.status, "before": t.before, "after": t.after}
                          for t in self.tools]}

    def table(self, max_rows: int | None = None) -> str:
        """The report as a plain-text table: one row per tool, then the
        totals. With `max_rows`, a request of more tools shows its first
        `max_rows` and a row saying how many more there are."""
        rows = [(t.name, t.status, str(t.before), str(t.after), _percent(t.saved, t.before)) for t in self.tools]
        if max_rows is not None and len(rows) > max_rows:
            rows[max_rows:] = [(f"... {len(rows) - max_rows} more tools", "", "", "", "")]
        kept = len(self.tools) - self.counts(DROPPED)
        rows.append((f"total ({kept} of {len(self.tools)} tools sent)", "", str(self.tokens_before),
                     str(self.tokens_after), _percent(self.tokens_saved, self.tokens_before)))
        return render_table(("tool", "status", "before", "after", "saved"), rows)

    def __str__(self) -> str:
        return self.table()


def _percent(part: int, whole: int) -> str:
    return f"{100.0 * part / whole:.1f}%" if whole else "-"


def render_table(header: Sequence[str], rows: Sequence[Sequence[str]]) -> str:
    """A plain-text table: columns padded to their widest cell, all but the
    first two right-aligned (numbers), a rule under the header and above the
    last row (the totals)."""
    widths = [max(len(r[i]) for r in [header, *rows]) for i in range(len(header))]
    numeric = [i >= 2 for i in range(len(header))]

    def line(cells: Sequence[str]) -> str:
        return "  ".join(c.rjust(w) if n else c.ljust(w) for c, w, n in zip(cells, widths, numeric)).rstrip()

    rule = "  ".join("-" * w for w in widths)
    body = [line(r) for r in rows]
    return "\n".join([line(header), rule, *body[:-1], rule, body[-1]])
