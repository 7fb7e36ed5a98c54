// The module definition, its initialisation and the registration order.
//
// Registration order is also the order of __all__ (the runtime attributes
// are appended again each time they are set). Binding files add their
// functions and classes to the registry; kRegistrationOrder below decides
// where each appears. The table lists the module's whole surface; a name
// whose binding is not built yet is left out of the module.

#include <string>

#include "python/frame/errors.hpp"
#include "python/frame/registry.hpp"
#include "python/frame/ref.hpp"
#include "python/runtime_attributes.hpp"

namespace velthorn::py {

namespace {

enum class Step { Function, Class, RuntimeAttributes };

struct Registration {
  Step step;
  const char* name = nullptr;
};

constexpr Registration fn(const char* name) { return {Step::Function, name}; }
constexpr Registration cls(const char* name) { return {Step::Class, name}; }
constexpr Registration kRuntimeAttributes{Step::RuntimeAttributes};

const Registration kRegistrationOrder[] = {
    // Module body.
    fn("get_version"),
    kRuntimeAttributes,
    fn("configure_runtime_defaults"),
    fn("runtime_decomposed_score"),
    fn("runtime_enum_score"),
    fn("runtime_rerank_score"),
    fn("runtime_empty_optional_fallback_k"),
    fn("runtime_default_system_policy"),
    fn("runtime_default_mcp_policy"),
    fn("resolve_build_catalog"),
    fn("retrieve_catalog_tool_count"),
    fn("catalog_tool_count"),
    fn("build_catalog_index"),
    fn("anthropic_tools_to_catalog_entries"),
    fn("build_catalog_from_tools"),
    fn("prepare_tool_entry"),
    fn("anthropic_tool_to_catalog_entry"),
    fn("truncate_description"),
    fn("retrieve_core"),
    fn("load_catalog"),
    fn("chunk_survivor_key"),
    fn("removed_chunks"),
    fn("to_decomposed_key"),
    fn("tool_id_from_decomposed_rel"),
    fn("get_root_tool_key"),
    fn("collect_enums"),
    fn("configure_path_constants"),
    fn("path_md_ext"),
    fn("path_json_ext"),
    fn("path_decomposed_prefix"),
    fn("path_decomposed_root"),
    fn("path_catalog_prefix"),
    fn("path_builder_memory_only"),
    fn("path_default_catalog_dir"),
    fn("path_write_catalog_prune"),
    fn("catalog_index_to_catalog_dict"),
    fn("catalog_index_tool_schema_metadata"),
    cls("DecomposedCatalog"),
    cls("NativeCatalogIndex"),
    fn("retrieve_tools"),
    fn("resolve_survivors_from_names"),
    fn("recompose_tools_from_names"),
    // Policy group: the runtime attributes are set again first.
    kRuntimeAttributes,
    cls("PolicyContext"),
    fn("tool_policies"),
    fn("policy_context_from_values"),
    fn("effective_policy"),
    fn("tool_pass_through"),
    fn("batch_tool_pass_through"),
    fn("partition_catalog"),
    fn("merge_catalog"),
    fn("catalog_needs_partition"),
    fn("catalog_needs_pruned_recompose"),
    fn("request_pass_through"),
    fn("full_pass_through"),
    fn("is_decomposed_tool_root_chunk"),
    fn("is_decomposed_optional_property_chunk"),
    fn("filter_recompose_json_entries"),
    fn("mitigate_empty_optional_properties"),
    fn("append_description_reinstate_entries"),
    fn("needs_description_reinstate"),
    fn("is_description_policy"),
    fn("scoring_policy"),
    fn("drop_recomposed_tools_with_empty_properties"),
    fn("write_catalog_index"),
    cls("CatalogBuilder"),
    fn("root_tool_id_from_chunk"),
    fn("is_non_system_tool_id"),
    fn("is_system_tool_id"),
    fn("chunk_tool_id"),
    fn("is_system_chunk"),
    fn("is_non_system_chunk"),
    fn("is_system_root_chunk"),
    fn("is_mcp_root_chunk"),
    fn("is_system_optional_chunk"),
    fn("is_mcp_optional_chunk"),
    fn("classify_optional_chunks_batch"),
    fn("stash_system_tools"),
    fn("restore_system_tools"),
    fn("stash_mcp_tools"),
    fn("restore_mcp_tools"),
    fn("merge_tools_preserving_order"),
    fn("split_anthropic_tools"),
    fn("entries_for_policy"),
    fn("tools_for_catalog"),
    fn("system_required_enum_values"),
    fn("mcp_required_enum_values"),
    fn("required_enum_values_by_tool"),
    fn("optional_leaf_survived_rerank"),
    fn("needs_partition"),
    fn("needs_pruned_recompose"),
    fn("system_tools_pass_through"),
    fn("mcp_tools_pass_through"),
    fn("anthropic_tool_is_system"),
    fn("anthropic_tool_is_mcp"),
    fn("direct_root_optional_chunks_for_tool"),
    fn("root_chunk_properties_empty"),
    fn("tool_id_has_empty_decomposed_root"),
    fn("tool_id_had_empty_original_root_properties"),
    fn("is_direct_root_optional_property_chunk"),
    // Token group.
    fn("count_tokens"),
    fn("count_tokens_batch"),
    fn("count_json_tokens"),
    fn("configure_tokenizer_defaults"),
};

PyObject* get_version(PyObject*, PyObject*) { return PyUnicode_FromString("1.0.3"); }

const Signature kGetVersion{"get_version", {}};
const Family kFrameFamily({{&kGetVersion, nullptr, &get_version}});

int exec_module(PyObject* module) {
  if (!PyModule_Check(module)) {
    PyErr_SetString(PyExc_SystemError, "module initialisation was not given a module object");
    return -1;
  }
  for (const Registration& r : kRegistrationOrder) {
    switch (r.step) {
      case Step::RuntimeAttributes:
        if (!set_runtime_attributes(module)) return -1;
        break;
      case Step::Function: {
        const FunctionBinding* f = find_function(r.name);
        if (!f) break;
        if (!add_function(module, *f)) return -1;
        break;
      }
      case Step::Class: {
        const ClassBinding* c = find_class(r.name);
        if (!c) break;
        if (!add_to_module(module, r.name, c->create())) return -1;
        break;
      }
    }
  }
  return 0;
}

// Slot 3 (multiple interpreters) exists from 3.12 on; older interpreters
// reject unknown slots, so it is added only where the running one has it.
constexpr int kMultipleInterpretersSlot = 3;
constexpr unsigned long kFirstVersionWithSlot = 0x030C0000;

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},  // multiple-interpreters slot, filled at init when supported
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_native",
    "",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace velthorn::py

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__native() {
  using namespace velthorn::py;
  if (Py_Version >= kFirstVersionWithSlot) {
    // Value 0: sub-interpreters are not supported.
    module_slots[1] = {kMultipleInterpretersSlot, nullptr};
  }
  return PyModuleDef_Init(&module_def);
}
