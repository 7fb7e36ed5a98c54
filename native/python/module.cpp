// The module definition, its initialisation and the registration order.
//
// Registration order is also the order of __all__ (the runtime attributes
// appear after get_version and again before the policy group). Binding
// families declare their functions and classes (support/bind.hpp);
// kRegistrationOrder below decides where each appears and lists the
// module's whole surface. Initialisation fails when a name of the order has
// no binding and is not planned (planned.hpp), or a binding is not in the
// order.

#include <string>
#include <vector>

#include "python/planned.hpp"
#include "python/registration_check.hpp"
#include "python/settings/runtime_attributes.hpp"
#include "python/support/bind.hpp"
#include "python/support/module_state.hpp"
#include "python/support/ref.hpp"
#include "python/support/registry.hpp"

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

// The package version, from the project's metadata.
std::string get_version() { return VELTHORN_VERSION; }

const Family kFrameFamily({bind<&get_version>("get_version", {})});

// Every name declared or planned sits in the order exactly once.
bool check_registration_order() {
  if (const std::string* twice = duplicate_declaration()) {
    PyErr_Format(PyExc_SystemError, "'%s' is declared by two bindings", twice->c_str());
    return false;
  }
  std::vector<std::string> order, planned(std::begin(kPlannedNames), std::end(kPlannedNames));
  for (const Registration& r : kRegistrationOrder)
    if (r.step != Step::RuntimeAttributes) order.push_back(r.name);
  std::string problem = registration_problem(order, planned, declared_names());
  if (problem.empty()) return true;
  PyErr_Format(PyExc_SystemError, "module registration: %s", problem.c_str());
  return false;
}

bool register_class(PyObject* module, const ClassBinding& c) {
  Ref type = Ref::steal(c.create());
  if (!type) return false;
  keep_class(c.name, Ref::borrow(type.get()).release());
  return add_to_module(module, c.name, type.release());
}

bool register_all(PyObject* module) {
  if (!PyModule_Check(module)) {
    PyErr_SetString(PyExc_SystemError, "module initialisation was not given a module object");
    return false;
  }
  if (!check_registration_order()) return false;
  for (const Registration& r : kRegistrationOrder) {
    if (r.step == Step::RuntimeAttributes) {
      if (!set_runtime_attributes(module, /*listed_once=*/false)) return false;
      continue;
    }
    const FunctionBinding* f = r.step == Step::Function ? find_function(r.name) : nullptr;
    const ClassBinding* c = r.step == Step::Class ? find_class(r.name) : nullptr;
    if (f && !add_function(module, *f)) return false;
    if (c && !register_class(module, *c)) return false;
  }
  return true;
}

// Behind the module boundary like every binding: running out of memory
// while registering fails the import with MemoryError.
int exec_module(PyObject* module) noexcept {
  PyObject* done = guarded([&]() -> PyObject* { return register_all(module) ? Py_None : nullptr; });
  return done ? 0 : -1;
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
