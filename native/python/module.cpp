// The module definition, its initialisation and the registration order.
//
// Registration order is also the order of __all__ (the runtime attributes
// are appended again each time they are set). Binding files add their
// functions and classes to the registry; kRegistrationOrder below decides
// where each appears.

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
    fn("truncate_description"),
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
    // Policy group: the runtime attributes are set again first.
    kRuntimeAttributes,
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
        if (!f) {
          PyErr_Format(PyExc_SystemError, "no binding registered for %s", r.name);
          return -1;
        }
        if (!add_function(module, *f)) return -1;
        break;
      }
      case Step::Class: {
        const ClassBinding* c = find_class(r.name);
        if (!c) {
          PyErr_Format(PyExc_SystemError, "no class registered for %s", r.name);
          return -1;
        }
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
