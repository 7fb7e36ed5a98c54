// Catalog dictionaries and metadata of an index given in any accepted form.

#include <memory>
#include <string>

#include "core/catalog/catalog_dict.hpp"
#include "core/catalog/index_read.hpp"
#include "python/catalog/catalog_index_arg.hpp"
#include "python/catalog/catalog_index_result.hpp"
#include "python/catalog/native_catalog_index.hpp"
#include "python/support/bind.hpp"
#include "python/support/ref.hpp"

namespace velthorn::py {

namespace {

PyObject* catalog_index_to_catalog_dict(const Args& a) {
  const PathConfig paths = path_snapshot();
  // The prefix is checked before the index is looked at.
  std::optional<std::string> prefix;
  std::shared_ptr<const CatalogIndex> index;
  if (!load_arg(a, 1, prefix) || !catalog_index_from_py(a[0], "index", index)) return nullptr;
  if (!prefix) prefix = paths.catalog_prefix;
  // The dictionary of to_catalog_dict_with_prefix, with the tools converted
  // straight from the index rather than from a copy of them.
  std::shared_ptr<const CatalogDictFiles> files = native_catalog_dict_files(a[0], *prefix, paths);
  if (!files) files = std::make_shared<const CatalogDictFiles>(catalog_dict_files(*index, *prefix, paths));
  GcPause pause;
  Ref json = Ref::steal(array_to_py(files->json));
  Ref md = json ? Ref::steal(array_to_py(files->md)) : Ref();
  Ref tools = md ? Ref::steal(tool_entries_to_py(index->tools)) : Ref();
  Ref dict = tools ? Ref::steal(PyDict_New()) : Ref();
  if (!dict || PyDict_SetItemString(dict.get(), "json", json.get()) < 0 ||
      PyDict_SetItemString(dict.get(), "md", md.get()) < 0 || PyDict_SetItemString(dict.get(), "tools", tools.get()) < 0)
    return nullptr;
  return dict.release();
}

const Family kCatalogExport({
    custom<&catalog_index_to_catalog_dict>("catalog_index_to_catalog_dict", {{"index"}, {"catalog_prefix", "None"}}),
    bind<&tool_schema_metadata>("catalog_index_tool_schema_metadata", {{"index"}}),
});

}  // namespace

}  // namespace velthorn::py
