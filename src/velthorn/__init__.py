"""Tool-definition catalogs with exact token counts, and pruned recomposition
of tools for language-model requests. The work is done by the native module
``velthorn._native``."""

from velthorn import _native

__version__ = _native.get_version()
