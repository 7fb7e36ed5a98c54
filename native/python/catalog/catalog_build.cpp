// Catalog entries and catalog building from Python. build_catalog_index
// releases the interpreter lock for the whole build: the arguments are
// converted before, the result after.

#include <utility>

#include "core/catalog/index_build.hpp"
#include "core/catalog/index_read.hpp"
#include "core/catalog/tool_entries.hpp"
#include "python/catalog/catalog_index_result.hpp"
#include "python/support/bind.hpp"
#include "python/support/ref.hpp"

namespace velthorn::py {

// {"entries": [...], "enums": [...]}, inserted in that order.
template <>
struct ResultConverter<CatalogEntries> {
  static PyObject* to_py(CatalogEntries&& converted) {
    GcPause pause;
    Ref entries = Ref::steal(array_to_py(converted.entries));
    Ref enums = entries ? Ref::steal(array_to_py(converted.enums)) : Ref();
    Ref dict = enums ? Ref::steal(PyDict_New()) : Ref();
    if (!dict || PyDict_SetItemString(dict.get(), "entries", entries.get()) < 0 ||
        PyDict_SetItemString(dict.get(), "enums", enums.get()) < 0)
      return nullptr;
    return dict.release();
  }
};

namespace {

// The elements of a converted argument; anything but an array counts as empty.
JsonArray array_or_empty(JsonValue value) {
  if (JsonArray* items = value.if_array()) return std::move(*items);
  return JsonArray();
}

PyObject* build_catalog_index(const Args& a) {
  JsonValue tools, enums;
  std::optional<tokens::TokenCounter> counter;
  PathConfig paths;
  if (!load_arg(a, 0, tools) || !load_arg(a, 1, enums) || !ArgConverter<tokens::TokenCounter>::inject(counter) ||
      !ArgConverter<PathConfig>::inject(paths))
    return nullptr;
  JsonArray entries = array_or_empty(std::move(tools));
  JsonArray enum_values = array_or_empty(std::move(enums));
  // The entries come back unchanged, so they are converted back first;
  // the build then releases each entry once its files exist, and a large
  // catalog never holds its entries as native values, Python objects and
  // file texts all at once.
  Ref tools_list;
  {
    GcPause pause;
    tools_list = Ref::steal(array_to_py(entries));
  }
  if (!tools_list) return nullptr;
  CatalogIndex index = without_gil([&] {
    CatalogIndex built = build_catalog_files(std::move(entries), enum_values, paths, *counter);
    enum_values = JsonArray();
    return built;
  });
  return catalog_files_into_py(tools_list.release(), std::move(index.files));
}

const Family kCatalogBuild({
    bind<&catalog_tool_count>("catalog_tool_count", {{"data"}}),
    custom<&build_catalog_index>("build_catalog_index", {{"tools"}, {"all_enums"}}),
    bind<&anthropic_tools_to_catalog_entries>("anthropic_tools_to_catalog_entries", {{"tools"}}),
    bind<&build_catalog_from_tools>("build_catalog_from_tools", {{"tools"}}),
    bind<&prepare_tool_entry>("prepare_tool_entry", {{"server_name"}, {"name"}, {"description"}, {"input_schema"}}),
    bind<&anthropic_tool_to_catalog_entry>("anthropic_tool_to_catalog_entry", {{"tool"}}),
});

}  // namespace

}  // namespace velthorn::py
