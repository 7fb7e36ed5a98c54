"""The proxy under uvicorn: the server settings it relies on."""

from __future__ import annotations

import copy
from typing import Any

import uvicorn
from uvicorn.config import LOGGING_CONFIG

from velthorn.serve.app import create_app
from velthorn.serve.settings import ServeSettings

__all__ = ["server_config"]


def _log_config() -> dict[str, Any]:
    """The server's logging set-up, with the proxy's own lines in its
    format."""
    config = copy.deepcopy(LOGGING_CONFIG)
    config["loggers"]["velthorn.serve"] = {"handlers": ["default"], "level": "INFO", "propagate": False}
    return config


def server_config(settings: ServeSettings, *, pruner: Any = None, **overrides: Any) -> uvicorn.Config:
    """The server's configuration for the proxy of `settings`. The server
    adds no headers of its own (the upstream's `date` and `server` go
    through), and its access log stays off: the proxy writes one line per
    request itself, without the query, which may hold a key. Forwarded-for
    headers are passed on, not read: the proxy has no use for the client's
    address. On SIGINT or SIGTERM the requests in flight get
    `shutdown_timeout` seconds."""
    options: dict[str, Any] = dict(host=settings.host, port=settings.port, lifespan="on",
                                   log_config=_log_config(), access_log=False, server_header=False,
                                   date_header=False, proxy_headers=False,
                                   timeout_graceful_shutdown=settings.shutdown_timeout)
    options.update(overrides)
    return uvicorn.Config(create_app(settings, pruner=pruner), **options)
