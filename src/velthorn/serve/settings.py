"""The settings of one proxy, checked."""

from __future__ import annotations

import ipaddress
from dataclasses import dataclass
from typing import Any
from urllib.parse import urlsplit

__all__ = ["ServeSettings", "bind_check", "check_upstream", "is_loopback"]

MIB = 1024 * 1024


@dataclass(frozen=True)
class ServeSettings:
    """What `velthorn serve` is given.

    - `upstream`: the model API's origin, "http(s)://host[:port][/prefix]";
      each request's path and query are appended to it as received.
    - `ctx`: the policy context of every request (None: the defaults);
      `max_tools`: the pruner's limit under prune_all (None: its default).
    - `max_body`: request bodies of the pruning routes up to this many bytes
      are pruned; larger ones are streamed upstream unpruned.
    - `connect_timeout`, `read_timeout`: seconds to connect to the upstream
      and to wait for each part of its answer (a model may think for
      minutes before its first byte).
    - `max_connections`: upstream connections open at once; requests beyond
      wait for one to free, as long as `read_timeout`.
    - `shutdown_timeout`: on SIGINT or SIGTERM, seconds the requests in
      flight get to finish before they are cut.
    """

    upstream: str
    host: str = "127.0.0.1"
    port: int = 8787
    ctx: dict[str, Any] | None = None
    max_tools: int | None = None
    max_body: int = 16 * MIB
    connect_timeout: float = 10.0
    read_timeout: float = 600.0
    max_connections: int = 100
    shutdown_timeout: float = 30.0

    def __post_init__(self) -> None:
        object.__setattr__(self, "upstream", check_upstream(self.upstream))
        for name in ("max_body", "max_connections"):
            if getattr(self, name) < 1:
                raise ValueError(f"{name} must be at least 1")
        for name in ("connect_timeout", "read_timeout", "shutdown_timeout"):
            if not getattr(self, name) > 0:
                raise ValueError(f"{name} must be more than 0 seconds")


def check_upstream(url: str) -> str:
    """`url` without a trailing "/"; raises ValueError unless it is an
    http or https origin with an optional path prefix."""
    parts = urlsplit(url)
    if parts.scheme not in ("http", "https") or not parts.hostname:
        raise ValueError(f"the upstream must be an http:// or https:// URL, not {url!r}")
    if parts.query or parts.fragment:
        raise ValueError(f"the upstream must have no query or fragment: {url!r}")
    return url.rstrip("/")


def is_loopback(host: str) -> bool:
    """Whether binding to `host` keeps the proxy on this machine."""
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host.strip("[]")).is_loopback
    except ValueError:
        return False


def bind_check(host: str, allow_remote: bool) -> tuple[str | None, str | None]:
    """(why the proxy must not listen on `host`, a warning about listening
    there): a host off loopback needs `allow_remote`, and is warned about."""
    if is_loopback(host):
        return None, None
    if not allow_remote:
        return (f"{host} is not a loopback address; listening there lets other machines send requests "
                "through the proxy: add --allow-remote to do it anyway"), None
    return None, (f"listening on {host}: other machines that reach it can send requests through this proxy "
                  "and read its stats")
