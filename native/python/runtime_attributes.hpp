// The module attributes that mirror the runtime settings.
#pragma once

#include "python/frame/python.hpp"

namespace velthorn::py {

// Sets DECOMPOSED_SCORE, ENUM_SCORE, RERANK_SCORE and
// EMPTY_OPTIONAL_FALLBACK_K from fresh snapshots, each appended to __all__.
bool set_runtime_attributes(PyObject* module);

}  // namespace velthorn::py
