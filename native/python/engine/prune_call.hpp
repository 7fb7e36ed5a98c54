// The engine's prune call (see prune_call.cpp).
#pragma once

#include <memory>

#include "core/engine/prepared_catalog.hpp"
#include "core/settings/path_config.hpp"
#include "python/support/python.hpp"
#include "python/support/signature.hpp"

namespace velthorn::py {

// The prepared form of the catalog a NativeCatalogIndex holds: made on the
// first request (without the interpreter lock) and kept with the handle
// (for the path settings it was made under). nullptr with an exception set
// for any other object.
std::shared_ptr<engine::PreparedCatalog> prepared_catalog(PyObject* o, const char* param, const PathConfig& paths);

// prune(index, scores, ctx, max_tools, threshold, stage, selection=False,
// sent=None): the recomposed tools of one request over the catalog `index`
// (a NativeCatalogIndex), or with `selection` what was recomposed
// ({"json": [...], "md": [...]}). With `sent` (see sent_request_from_py),
// the tools as they are sent and their tokens (SentTools::to_py).
PyObject* engine_prune(const Args& a);

// scored_positions(index, ctx): the positions of the entries a request
// under `ctx` has scored (the others may be left at 0.0), in the order a
// selector is handed them: chunks, enum values, whole tools.
PyObject* engine_scored_positions(const Args& a);

// chunk_tools(index): ([tool id], [is root chunk]) for each decomposed JSON
// chunk entry of the catalog dictionary of `index`, in its order.
PyObject* engine_chunk_tools(const Args& a);

}  // namespace velthorn::py
