"""Which headers travel through the proxy.

Every end-to-end header goes on as it came, in its order, repeated ones
included (the API key among them, untouched); names travel in lower case,
as the server hands them over (HTTP names are case-insensitive). Hop-by-hop headers
belong to one connection and are left behind: those HTTP names as such, any
that the Connection header names, and `Expect` (the proxy answers
100-continue itself). `Host` is the upstream's. The request's
`Content-Length` is set anew when the proxy sends a body it read (pruned or
not) rather than streamed.
"""

from __future__ import annotations

from collections.abc import Iterable, Sequence

__all__ = ["TOKENS_HEADER", "UNPRUNED_HEADER", "request_headers", "response_headers"]

# Added to the answers of the pruning routes: the tool tokens before and
# after pruning ("before=12034, after=812"), or why the request went
# unpruned.
TOKENS_HEADER = b"x-velthorn-tool-tokens"
UNPRUNED_HEADER = b"x-velthorn-unpruned"

_HOP_BY_HOP = frozenset({b"connection", b"keep-alive", b"proxy-authenticate", b"proxy-authorization", b"te",
                         b"trailer", b"trailers", b"transfer-encoding", b"upgrade", b"proxy-connection"})


def _dropped(headers: Iterable[tuple[bytes, bytes]], extra: Iterable[bytes]) -> frozenset[bytes]:
    named = {token.strip().lower() for name, value in headers if name.lower() == b"connection"
             for token in value.split(b",")}
    return _HOP_BY_HOP | named | frozenset(extra)


def request_headers(raw: list[tuple[bytes, bytes]], *, body_read: bool) -> list[tuple[bytes, bytes]]:
    """The client's headers to send upstream."""
    extra = [b"host", b"expect"] + ([b"content-length"] if body_read else [])
    dropped = _dropped(raw, extra)
    return [(name, value) for name, value in raw if name.lower() not in dropped]


def response_headers(raw: Sequence[tuple[bytes, bytes]]) -> list[tuple[bytes, bytes]]:
    """The upstream's headers to send to the client."""
    dropped = _dropped(raw, ())
    return [(name.lower(), value) for name, value in raw if name.lower() not in dropped]
