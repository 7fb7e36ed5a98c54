// The catalog index argument accepted by every function that takes one.
#pragma once

#include <memory>

#include "core/catalog/catalog_index.hpp"
#include "python/support/converters.hpp"
#include "python/support/ref.hpp"

namespace velthorn::py {

// Obtains the index argument `o` of parameter `param`, trying in order:
//   1. a NativeCatalogIndex: its index, shared without copying (the handle
//      is immutable, so sharing is indistinguishable from a copy);
//   2. an object whose attribute "native_handle" is callable without
//      arguments and returns a NativeCatalogIndex: that one's index (an
//      exception from the lookup or the call, or a result of another type,
//      is discarded and the next way tried);
//   3. an object whose attributes "tools" and "files" can both be read: both
//      are read again, converted to JSON and taken as
//      {"files": files, "tools": tools};
//   4. anything else: converted to JSON as a whole and read as
//      {"tools": [...], "files": {...}}; members of other shapes are ignored,
//      so any convertible value yields an index, maybe an empty one.
// Returns false with a Python exception set (noted with `param`) when a
// conversion in ways 3 or 4 fails. Holds the interpreter lock throughout.
bool catalog_index_from_py(PyObject* o, const char* param, std::shared_ptr<const CatalogIndex>& out);

// The NativeCatalogIndex behind `o` by ways 1 and 2 above (a new
// reference), or an empty Ref: for callers that keep values with the handle.
Ref native_catalog_handle(PyObject* o);

// A `const CatalogIndex&` parameter of a core function.
template <>
struct ArgConverter<CatalogIndex> {
  using Holder = std::shared_ptr<const CatalogIndex>;
  static constexpr bool kFromPython = true;
  static bool load(PyObject* o, const Param& p, Holder& out) { return catalog_index_from_py(o, p.name, out); }
  static const CatalogIndex& get(const Holder& h) { return *h; }
};

}  // namespace velthorn::py
