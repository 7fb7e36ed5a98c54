// Catalog dictionaries and metadata of an index given in any accepted form.

#include <memory>
#include <string>

#include "core/catalog/catalog_dict.hpp"
#include "core/catalog/index_read.hpp"
#include "core/settings/path_config.hpp"
#include "python/catalog_index_arg.hpp"
#include "python/frame/args.hpp"
#include "python/frame/convert.hpp"
#include "python/frame/registry.hpp"
#include "python/gc_pause.hpp"

namespace velthorn::py {

namespace {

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
  if (!catalog_index_from_py(a[0], "index", index)) return nullptr;
  JsonValue catalog = to_catalog_dict_with_prefix(*index, prefix);
  GcPause pause;
  return value_to_py(catalog);
}

const Signature kCatalogIndexToolSchemaMetadata{"catalog_index_tool_schema_metadata", {{"index"}}};
PyObject* catalog_index_tool_schema_metadata(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args a(kCatalogIndexToolSchemaMetadata, args, nargs, kwnames);
  if (!a) return nullptr;
  std::shared_ptr<const CatalogIndex> index;
  if (!catalog_index_from_py(a[0], "index", index)) return nullptr;
  return value_to_py(tool_schema_metadata(*index));
}

const Family kCatalogExport({
    {&kCatalogIndexToCatalogDict, &catalog_index_to_catalog_dict},
    {&kCatalogIndexToolSchemaMetadata, &catalog_index_tool_schema_metadata},
});

}  // namespace

}  // namespace velthorn::py
