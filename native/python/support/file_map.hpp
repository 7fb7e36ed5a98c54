// A catalog's file map as a Python dict: the one conversion every binding
// that hands out files uses, so they all list them in one order.
#pragma once

#include "core/catalog/catalog_index.hpp"
#include "python/support/python.hpp"

namespace velthorn::py {

using FileMap = CatalogFiles;

// A new dict from key (str) to text (str), keys in ascending byte order
// like every dict the module returns.
PyObject* file_map_to_py(const FileMap& files);

// The same, consuming `files`: a large catalog exists twice while it is
// converted (native texts and strs), so each text is released as soon as
// its str exists and the freed memory is handed back to the system along
// the way; the peak stays near one copy plus the part in flight.
PyObject* file_map_into_py(FileMap&& files);

}  // namespace velthorn::py
