// A built catalog index handed to Python as {"tools": list, "files": dict}.
#pragma once

#include <string>
#include <unordered_map>

#include "core/catalog/catalog_index.hpp"
#include "python/support/converters.hpp"

namespace velthorn::py {

// {"tools": list, "files": dict} with the items inserted in that order.
// The index is consumed: each tool and each file text is released as soon
// as it is converted, and freed memory is handed back to the system along
// the way, so a large catalog is not held twice at the end of the call.
PyObject* catalog_index_into_py(CatalogIndex&& index);
// The same dict from a tools list made earlier (the reference is stolen,
// even on failure) and the file map, which is consumed.
PyObject* catalog_files_into_py(PyObject* tools_list, CatalogFiles&& files);
// A new list of the tool entries (the catalog keeps them).
PyObject* tool_entries_to_py(const ToolEntries& tools);

template <>
struct ResultConverter<CatalogIndex> {
  static PyObject* to_py(CatalogIndex&& index) { return catalog_index_into_py(std::move(index)); }
};

}  // namespace velthorn::py
