"""Prunes the tool definitions of language-model requests to what the user's
message needs, and reports the tokens saved.

    import velthorn

    result = velthorn.prune(tools, "What's the weather in Lisbon?")
    result.tools          # the tools to send, in the request's order and form
    print(result.report)  # tokens per tool before and after

``Pruner`` holds the settings, the selection step and a cache of built
catalogs for repeated requests; ``encoding_for_model("gpt-4o")`` names the
encoding a model counts with; ``velthorn.types`` has the types of the
calls for type checkers; ``velthorn.selectors`` has the selector
protocol and the default BM25 selector; the native core is
``velthorn._native``.
"""

from velthorn import _native
from velthorn.formats import ToolFormat, detect_format
from velthorn.models import encoding_for_model
from velthorn.pipeline import DEFAULT_MAX_TOOLS, Pruner, PruneResult, prune
from velthorn.request import check_tools
from velthorn.report import PruneReport, ToolTokens
from velthorn.selectors import BM25Selector, Selector
from velthorn.types import ContextDict

__version__ = _native.get_version()

__all__ = [
    "BM25Selector", "ContextDict", "DEFAULT_MAX_TOOLS", "PruneReport", "PruneResult", "Pruner", "Selector",
    "ToolFormat", "ToolTokens", "check_tools", "detect_format", "encoding_for_model", "prune",
]
