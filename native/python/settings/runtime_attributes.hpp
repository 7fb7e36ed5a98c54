// The module attributes that mirror the runtime settings.
#pragma once

#include "python/support/python.hpp"

namespace velthorn::py {

// Sets DECOMPOSED_SCORE, ENUM_SCORE, RERANK_SCORE and
// EMPTY_OPTIONAL_FALLBACK_K from fresh snapshots and appends each name to
// __all__; with `listed_once`, only names not listed yet (a reconfiguration
// must not make __all__ grow without bound).
bool set_runtime_attributes(PyObject* module, bool listed_once);

}  // namespace velthorn::py
