// The NativeCatalogIndex class: an immutable handle on a built catalog, so a
// large file map crosses the Python boundary once instead of at every call.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "core/catalog/catalog_dict.hpp"
#include "core/catalog/catalog_index.hpp"
#include "core/settings/path_config.hpp"
#include "python/support/python.hpp"

namespace velthorn::py {

// The index held by `o` if it is a NativeCatalogIndex, else nullptr; with
// `tools_depth`, also the nesting depth of its tools (to be checked with
// value_depth_fits before they are used on this thread).
std::shared_ptr<const CatalogIndex> native_catalog_index_of(PyObject* o, size_t* tools_depth = nullptr);

// False, with RecursionError set, when `handle` is a NativeCatalogIndex
// whose tools are nested deeper than this thread's stack can hold (it was
// made on a thread with a larger one); checked before its tools are used.
bool native_catalog_fits(PyObject* handle);

// The "json" and "md" lists of the catalog dictionary of `o` for `prefix`
// and `paths`, if `o` is a NativeCatalogIndex; nullptr for any other
// object. A handle is immutable, so the lists are computed on its first
// export and kept with it (for the latest prefix and settings): repeated
// exports of one catalog in a request pipeline skip parsing every file
// again. Safe from any thread.
std::shared_ptr<const CatalogDictFiles> native_catalog_dict_files(PyObject* o, std::string_view prefix,
                                                                  const PathConfig& paths);

// A value derived from a handle's index, its catalog dictionary lists for
// `prefix` and the path settings alone, made by `make` on first use and
// kept with the handle (the latest one per `slot`, any address that names
// the kind of value): what a request needs from an immutable catalog is
// computed once per handle and settings, not on every call. nullptr when `o`
// is no NativeCatalogIndex, and with RecursionError set when its tools are
// too deep for this thread (native_catalog_fits). Safe from any thread.
using DerivedMaker =
    std::function<std::shared_ptr<const void>(const CatalogIndex&, const std::shared_ptr<const CatalogDictFiles>&)>;
std::shared_ptr<const void> native_catalog_derived(PyObject* o, const void* slot, std::string_view prefix,
                                                   const PathConfig& paths, const DerivedMaker& make);

// A new NativeCatalogIndex holding `index`; nullptr with an exception set if
// the class is not registered yet or allocation fails.
PyObject* new_native_catalog_index(std::shared_ptr<const CatalogIndex> index);

}  // namespace velthorn::py
