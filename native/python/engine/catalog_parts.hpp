// A request's catalog built with the parts a caller keeps per tool (see
// catalog_parts.cpp).
#pragma once

#include "python/support/python.hpp"
#include "python/support/signature.hpp"

namespace velthorn::py {

// build_catalog_parts(tools, setting, parts): (NativeCatalogIndex handle,
// files lost to key collisions, parts) of the catalog of `tools` (a list),
// counted in `setting`. `parts` is a list as long, holding for each tool
// None or the part this function gave back for it before: a tool whose
// part was made under the same settings is taken from it without being
// read. The parts given back (None for a tool skipped as unusable) are for
// the caller to keep with tools of the same content.
PyObject* engine_build_catalog_parts(const Args& a);

}  // namespace velthorn::py
