// Names-based survivors and the report of removed chunks from Python.

#include <memory>
#include <optional>

#include "core/retrieval/removed_chunks.hpp"
#include "core/retrieval/survivors.hpp"
#include "python/catalog/catalog_index_arg.hpp"
#include "python/catalog/native_catalog_index.hpp"
#include "python/policy/context_arg.hpp"
#include "python/retrieval/retrieval_args.hpp"
#include "python/support/bind.hpp"

namespace velthorn::py {

namespace {

// Against the catalog dictionary a NativeCatalogIndex keeps, when it is one.
PyObject* resolve_survivors_from_names(const Args& a) {
  // One path snapshot serves both the dictionary lookup and the resolution, so both use the same
  // prefix and extensions even if the paths are reconfigured mid-call.
  const PathConfig paths = path_snapshot();
  Ref handle = native_catalog_handle(a[0]);
  // A non-empty handle replaces the argument for both the index conversion and the kept-dictionary
  // lookup below.
  PyObject* catalog = handle ? handle.get() : a[0];
  std::shared_ptr<const CatalogIndex> index;
  NamedSurvivors survivors;
  // The index is converted before the survivors, so its error is the one raised when both are bad.
  if (!catalog_index_from_py(catalog, a.param(0).name, index) || !load_arg(a, 1, survivors)) return nullptr;
  std::shared_ptr<const CatalogDictFiles> files = native_catalog_dict_files(catalog, paths.catalog_prefix, paths);
  // Without a kept dictionary, one is built from the index for this call only and dropped when the
  // call returns.
  if (!files) files = std::make_shared<const CatalogDictFiles>(catalog_dict_files(*index, paths.catalog_prefix, paths));
  return ResultConverter<JsonValue>::to_py(velthorn::resolve_survivors_from_names(files->json, files->md, survivors, paths));
}

// None for ctx means the runtime's default policies.
JsonArray recompose_from_names(JsonValue tools, const NamedSurvivors& survivors,
                               std::optional<policy::PolicyContext> ctx, const PathConfig& paths,
                               const RuntimeConfig& runtime, const tokens::TokenCounter& counter) {
  // ctx is taken by value, so filling in the defaults never touches the caller's object.
  if (!ctx) ctx = policy::PolicyContext::defaults(runtime);
  return recompose_tools_from_names(tools, survivors, *ctx, paths, runtime, counter);
}

// The defaults "False" and "None" are text-signature defaults that the converters parse for
// omitted arguments.
const Family kSurvivors({
    bind<&chunk_survivor_key>("chunk_survivor_key", {{"item"}, {"section"}}),
    bind<&removed_chunks>("removed_chunks", {{"full_catalog"}, {"surviving"}, {"apply_decomposed_score_filter", "False"}}),
    custom<&resolve_survivors_from_names>("resolve_survivors_from_names", {{"index"}, {"survivors"}}),
    bind<&recompose_from_names>("recompose_tools_from_names", {{"tools"}, {"survivors"}, {"ctx", "None"}}),
});

}  // namespace

}  // namespace velthorn::py
