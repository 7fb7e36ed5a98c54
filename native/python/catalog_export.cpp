// Catalog dictionaries and metadata of an index given in any accepted form.

#include <memory>
#include <string>

#include "core/catalog/catalog_dict.hpp"
#include "core/catalog/index_read.hpp"
#include "core/settings/path_config.hpp"
#include "python/catalog_index_arg.hpp"
#include "python/native_catalog_index.hpp"
#include "python/frame/args.hpp"
#include "python/frame/convert.hpp"
#include "python/frame/ref.hpp"
#include "python/frame/registry.hpp"
#include "python/gc_pause.hpp"

namespace velthorn::py {

namespace {

// The index is required; the prefix is optional and defaults to None.
const Signature kCatalogIndexToCatalogDict{"catalog_index_to_catalog_dict", {{"index"}, {"catalog_prefix", "None"}}};
PyObject* catalog_index_to_catalog_dict(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args a(kCatalogIndexToCatalogDict, args, nargs, kwnames);
  if (!a) return nullptr;
  // The prefix is checked before the index is looked at.
  std::string prefix;
  if (a.given(1)) {
    if (!arg_text(a[1], "catalog_prefix", prefix)) return nullptr;
  } else {
    prefix = velthorn::catalog_prefix();
  }
  std::shared_ptr<const CatalogIndex> index;
  // Accepts every index form catalog_index_from_py handles, from a native handle to a plain dict.
  if (!catalog_index_from_py(a[0], "index", index)) return nullptr;
  // The dictionary of to_catalog_dict_with_prefix, with the tools converted
  // straight from the index rather than from a copy of them.
  std::shared_ptr<const CatalogDictFiles> files = native_catalog_dict_files(a[0], prefix);
  // The fallback is computed on every call and kept nowhere.
  if (!files) files = std::make_shared<const CatalogDictFiles>(catalog_dict_files(*index, prefix));
  // The pause covers every Python object created below, up to the return.
  GcPause pause;
  Ref json = Ref::steal(array_to_py(files->json));
  if (!json) return nullptr;
  Ref md = Ref::steal(array_to_py(files->md));
  if (!md) return nullptr;
  // The tools are converted straight from the shared index, with no intermediate copy.
  Ref tools = Ref::steal(array_to_py(index->tools));
  if (!tools) return nullptr;
  Ref dict = Ref::steal(PyDict_New());
  // The keys are inserted in the order json, md, tools.
  if (!dict || PyDict_SetItemString(dict.get(), "json", json.get()) < 0 ||
      PyDict_SetItemString(dict.get(), "md", md.get()) < 0 || PyDict_SetItemString(dict.get(), "tools", tools.get()) < 0)
    return nullptr;
  return dict.release();
}

const Signature kCatalogIndexToolSchemaMetadata{"catalog_index_tool_schema_metadata", {{"index"}}};
PyObject* catalog_index_tool_schema_metadata(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args a(kCatalogIndexToolSchemaMetadata, args, nargs, kwnames);
  if (!a) return nullptr;
  std::shared_ptr<const CatalogIndex> index;
  if (!catalog_index_from_py(a[0], "index", index)) return nullptr;
  // The metadata is computed from the index in whatever form it was given, with no caching.
  return value_to_py(tool_schema_metadata(*index));
}

// The two functions are registered under the names in their signatures.
const Family kCatalogExport({
    {&kCatalogIndexToCatalogDict, &catalog_index_to_catalog_dict},
    {&kCatalogIndexToolSchemaMetadata, &catalog_index_tool_schema_metadata},
});

}  // namespace

}  // namespace velthorn::py
