// Reading and changing the path and runtime settings from Python.

#include "core/settings/path_config.hpp"
#include "core/settings/runtime_config.hpp"
#include "python/settings/builder_flags_arg.hpp"
#include "python/settings/runtime_attributes.hpp"
#include "python/support/bind.hpp"
#include "python/support/ref.hpp"

namespace velthorn::py {

namespace {

// Replaces the runtime record, then mirrors it on the module's attributes.
PyObject* configure_runtime(const Args& a) {
  // Converted values stay in locals until all six succeed; a failure leaves the stored runtime
  // record untouched.
  double decomposed_score, enum_score, rerank_score;
  uint64_t fallback_k;
  std::string system_policy, mcp_policy;
  if (!load_arg(a, 0, decomposed_score) || !load_arg(a, 1, enum_score) || !load_arg(a, 2, rerank_score) ||
      !load_arg(a, 3, fallback_k) || !load_arg(a, 4, system_policy) || !load_arg(a, 5, mcp_policy))
    return nullptr;
  // The settings are stored through one call that replaces the record as a whole.
  configure_runtime_defaults(decomposed_score, enum_score, rerank_score, fallback_k, std::move(system_policy),
                             std::move(mcp_policy));
  // A module that cannot be imported has no attributes to refresh.
  Ref module = Ref::steal(PyImport_ImportModule("velthorn._native"));
  // An import failure is cleared and the call returns None with the new settings kept.
  if (!module) {
    PyErr_Clear();
    Py_RETURN_NONE;
  }
  // listed_once keeps repeated configure calls from appending the same four names to __all__
  // again.
  if (!set_runtime_attributes(module.get(), /*listed_once=*/true)) return nullptr;
  Py_RETURN_NONE;
}

// configure_path_constants takes its converters from the core function's parameter types, so
// builder_flags goes through ArgConverter<BuilderFlags>. Each getter declares no Python
// parameters, and bind flags a problem if the bound function converts any.
const Family kSettings({
    bind<&configure_path_constants>("configure_path_constants",
                                    {{"md_ext"},
                                     {"json_ext"},
                                     {"decomposed_prefix"},
                                     {"decomposed_root"},
                                     {"catalog_prefix"},
                                     {"default_catalog_dir"},
                                     {"builder_flags"}}),
    custom<&configure_runtime>("configure_runtime_defaults",
                               {{"decomposed_score"},
                                {"enum_score"},
                                {"rerank_score"},
                                {"empty_optional_fallback_k"},
                                {"default_system_policy"},
                                {"default_mcp_policy"}}),
    bind<&setting<&PathConfig::md_ext>>("path_md_ext", {}),
    bind<&setting<&PathConfig::json_ext>>("path_json_ext", {}),
    bind<&setting<&PathConfig::decomposed_prefix>>("path_decomposed_prefix", {}),
    bind<&setting<&PathConfig::decomposed_root>>("path_decomposed_root", {}),
    bind<&setting<&PathConfig::catalog_prefix>>("path_catalog_prefix", {}),
    bind<&setting<&PathConfig::default_catalog_dir>>("path_default_catalog_dir", {}),
    bind<&setting<&PathConfig::builder_memory_only>>("path_builder_memory_only", {}),
    bind<&setting<&PathConfig::write_catalog_prune>>("path_write_catalog_prune", {}),
    bind<&setting<&RuntimeConfig::decomposed_score>>("runtime_decomposed_score", {}),
    bind<&setting<&RuntimeConfig::enum_score>>("runtime_enum_score", {}),
    bind<&setting<&RuntimeConfig::rerank_score>>("runtime_rerank_score", {}),
    bind<&setting<&RuntimeConfig::empty_optional_fallback_k>>("runtime_empty_optional_fallback_k", {}),
    bind<&setting<&RuntimeConfig::default_system_policy>>("runtime_default_system_policy", {}),
    bind<&setting<&RuntimeConfig::default_mcp_policy>>("runtime_default_mcp_policy", {}),
});

}  // namespace

}  // namespace velthorn::py
