// Catalog indexes crossing the Python boundary: the index argument accepted
// by every function that takes one, the NativeCatalogIndex handle that keeps
// an index inside the module between calls, and the {"tools", "files"} dict
// form of an index.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "core/catalog/catalog_index.hpp"
#include "python/frame/python.hpp"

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

// The index held by `o` if it is a NativeCatalogIndex, else nullptr.
std::shared_ptr<const CatalogIndex> native_catalog_index_of(PyObject* o);

// A new NativeCatalogIndex holding `index`; nullptr with an exception set if
// the class is not registered yet or allocation fails.
PyObject* new_native_catalog_index(std::shared_ptr<const CatalogIndex> index);

// {"tools": list, "files": dict} with the items inserted in that order.
// The index is consumed: each tool and each file text is released as soon
// as it is converted, and freed memory is handed back to the system along
// the way, so a large catalog is not held twice at the end of the call.
PyObject* catalog_index_into_py(CatalogIndex&& index);
// The same dict from a tools list made earlier (the reference is stolen,
// even on failure) and the file map, which is consumed.
PyObject* catalog_files_into_py(PyObject* tools_list, std::unordered_map<std::string, std::string>&& files);

}  // namespace velthorn::py
