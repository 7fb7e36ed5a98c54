// Recomposition from Python: retrieve_core on file maps, retrieve_tools from
// a catalog under a policy context, and the catalog helpers of the family.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog/catalog_dict.hpp"
#include "core/retrieval/retrieve_core.hpp"
#include "core/retrieval/retrieve_tools.hpp"
#include "python/catalog/catalog_index_arg.hpp"
#include "python/catalog/native_catalog_index.hpp"
#include "python/policy/context_arg.hpp"
#include "python/retrieval/retrieval_args.hpp"
#include "python/support/bind.hpp"
#include "python/support/convert.hpp"
#include "python/support/errors.hpp"
#include "python/support/gil.hpp"

namespace velthorn::py {

namespace {

PyObject* retrieve_core(const Args& a) {
  const PathConfig paths = path_snapshot();
  const RuntimeConfig runtime = runtime_snapshot();
  JsonValue data;
  JsonFileMap store, survivors;
  bool filter = false;
  RetrieveOptions options;
  if (!load_arg(a, 0, data) || !load_arg(a, 1, store) || !load_arg(a, 2, survivors) || !load_arg(a, 3, filter) ||
      !retrieve_options_from_py(a[4], a.param(4).name, options))
    return nullptr;
  options.apply_decomposed_score_filter = filter;
  return ResultConverter<JsonArray>::to_py(velthorn::retrieve_core(data, store, survivors, options, paths, runtime));
}

// The context of the request, converted first; none given means the
// defaults (the context of an empty configuration document). Then the
// selection and the catalog, whose retrieval view a NativeCatalogIndex keeps
// across requests. The selection is only read with the interpreter lock
// held (PyValueTape); building it, the options and the recomposition run
// without the lock, so that threads recomposing at once overlap.
PyObject* retrieve_tools(const Args& a) {
  const PathConfig paths = path_snapshot();
  const RuntimeConfig runtime = runtime_snapshot();
  bool filter = false;
  std::optional<std::vector<std::string>> preserve_values;
  std::optional<policy::PolicyContext> ctx;
  if (!load_arg(a, 2, filter) || !load_arg(a, 3, preserve_values) || !load_arg(a, 4, ctx)) return nullptr;
  PyValueTape data;
  if (!data.record(a[0])) {
    note_parameter(a.param(0).name);
    return nullptr;
  }
  if (!ctx) ctx = policy::PolicyContext::defaults(runtime);
  std::shared_ptr<const RetrievalCatalog> catalog = retrieval_catalog_from_py(a[1], a.param(1).name, paths);
  if (!catalog) return nullptr;
  // The selection is released with the lock released too. (The result is
  // smaller and released with the lock held: taking the lock once more would
  // cost another hand-over between threads.)
  JsonArray tools = without_gil([&] {
    JsonValue selected = data.build();
    RetrieveOptions options = build_process_groups_options(*ctx, *catalog, preserve_values);
    options.apply_decomposed_score_filter = filter;
    JsonArray recomposed = retrieve_tools_from_catalog(*ctx, selected, *catalog, options, paths, runtime);
    selected = JsonValue();
    return recomposed;
  });
  return ResultConverter<JsonArray>::to_py(tools);
}

// The export of the catalog's index; a catalog that yields no index is
// resolved as a catalog dictionary against the survivor data.
PyObject* resolve_build_catalog(const Args& a) {
  const PathConfig paths = path_snapshot();
  JsonValue survivor_data;
  if (!load_arg(a, 1, survivor_data)) return nullptr;
  if (Ref handle = native_catalog_handle(a[0])) {
    if (!native_catalog_fits(handle.get())) return nullptr;
    std::shared_ptr<const CatalogDictFiles> files = native_catalog_dict_files(handle.get(), paths.catalog_prefix, paths);
    JsonObject dict;
    dict.set("json", JsonValue(files->json));
    dict.set("md", JsonValue(files->md));
    dict.set("tools", JsonValue(native_catalog_index_of(handle.get())->tools.to_array()));
    return ResultConverter<JsonValue>::to_py(JsonValue(std::move(dict)));
  }
  std::shared_ptr<const CatalogIndex> index;
  if (catalog_index_from_py(a[0], a.param(0).name, index))
    return ResultConverter<JsonValue>::to_py(to_catalog_dict_with_prefix(*index, paths.catalog_prefix, paths));
  PyErr_Clear();
  JsonValue catalog;
  if (!load_arg(a, 0, catalog)) return nullptr;
  return ResultConverter<JsonValue>::to_py(velthorn::resolve_build_catalog(catalog, survivor_data, paths));
}

const Family kRecomposition({
    custom<&resolve_build_catalog>("resolve_build_catalog", {{"catalog"}, {"survivor_data"}}),
    bind<&retrieve_catalog_tool_count>("retrieve_catalog_tool_count", {{"data"}}),
    custom<&retrieve_core>("retrieve_core", {{"data"},
                                             {"store_json_files"},
                                             {"survivor_json_files"},
                                             {"apply_decomposed_score_filter", "False"},
                                             {"policy_options", "None"}}),
    custom<&retrieve_tools>("retrieve_tools", {{"data"},
                                               {"catalog"},
                                               {"apply_decomposed_score_filter", "False"},
                                               {"preserve_values", "None"},
                                               {"ctx", "None"}}),
});

}  // namespace

}  // namespace velthorn::py
