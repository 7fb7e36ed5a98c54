// What the catalog functions know about NativeCatalogIndex beyond the index
// argument (catalog_index_arg.hpp).
#pragma once

#include <memory>
#include <string_view>

#include "core/catalog/catalog_dict.hpp"
#include "python/frame/python.hpp"

namespace velthorn::py {

// The "json" and "md" lists of the catalog dictionary of `o` for `prefix`
// under the current path settings, if `o` is a NativeCatalogIndex; nullptr
// for any other object. A handle is immutable, so the lists are computed on
// its first export and kept with it (for the latest prefix and settings):
// repeated exports of one catalog in a request pipeline skip parsing every
// file again. Safe from any thread.
std::shared_ptr<const CatalogDictFiles> native_catalog_dict_files(PyObject* o, std::string_view prefix);

}  // namespace velthorn::py
