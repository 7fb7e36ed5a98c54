"""The package's private request engine, ``velthorn._engine``.

The engine is a second module of the shared object that holds
``velthorn._native``: it is loaded from that very file under its own name,
so the two share one copy of the token tables, the settings and the catalog
classes, while ``_native`` keeps exactly the functions it documents. Its
functions count in a token setting given as a value (see
``velthorn.encoding``), never the process-wide one.
"""

from __future__ import annotations

import sys
from importlib.machinery import ExtensionFileLoader
from importlib.util import module_from_spec, spec_from_loader
from types import ModuleType

from velthorn import _native

__all__ = ["engine"]

_NAME = "velthorn._engine"


def _load() -> ModuleType:
    found = sys.modules.get(_NAME)
    if found is not None:
        return found
    loader = ExtensionFileLoader(_NAME, _native.__file__)
    found_at = spec_from_loader(_NAME, loader, origin=_native.__file__)
    assert found_at is not None
    module = module_from_spec(found_at)
    loader.exec_module(module)
    return sys.modules.setdefault(_NAME, module)


engine = _load()
