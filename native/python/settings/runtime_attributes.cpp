/*
 * Publishes the current runtime scores and fallback count as module attributes, taking a new
 * runtime snapshot for each value.
 */
#include "python/settings/runtime_attributes.hpp"

#include "core/settings/runtime_config.hpp"
#include "python/support/registry.hpp"

namespace velthorn::py {

// The chain stops at the first add_to_module that fails; listed_once is passed unchanged to every
// add.
bool set_runtime_attributes(PyObject* module, bool listed_once) {
  // A fresh snapshot for each attribute, as a reader of the store would.
  return add_to_module(module, "DECOMPOSED_SCORE", PyFloat_FromDouble(runtime_snapshot().decomposed_score),
                       listed_once) &&
         add_to_module(module, "ENUM_SCORE", PyFloat_FromDouble(runtime_snapshot().enum_score), listed_once) &&
         add_to_module(module, "RERANK_SCORE", PyFloat_FromDouble(runtime_snapshot().rerank_score), listed_once) &&
         add_to_module(module, "EMPTY_OPTIONAL_FALLBACK_K",
                       PyLong_FromUnsignedLongLong(runtime_snapshot().empty_optional_fallback_k), listed_once);
}

}  // namespace velthorn::py
