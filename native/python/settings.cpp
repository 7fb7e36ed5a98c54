// Reading and changing the path and runtime settings from Python.

#include "core/settings/path_config.hpp"
#include "core/settings/runtime_config.hpp"
#include "python/frame/args.hpp"
#include "python/frame/convert.hpp"
#include "python/frame/errors.hpp"
#include "python/frame/ref.hpp"
#include "python/frame/registry.hpp"
#include "python/runtime_attributes.hpp"

namespace velthorn::py {

namespace {

// Every text getter below returns this conversion directly, so a failed conversion propagates as
// nullptr.
PyObject* text_result(const std::string& text) { return utf8_to_py(text); }

// builder_flags: a tuple of exactly two booleans.
bool arg_builder_flags(PyObject* o, bool& memory_only, bool& prune) {
  // The one parameter name noted on every error from this tuple, including errors from either
  // item.
  const char* param = "builder_flags";
  // A list is refused too, even one of two booleans.
  if (!PyTuple_Check(o)) {
    raise(PyExc_TypeError, "'" + type_name(o) + "' object cannot be converted to 'tuple'");
    note_parameter(param);
    return false;
  }
  Py_ssize_t n = PyTuple_Size(o);
  // For example, (True,) raises "expected tuple of length 2, but got tuple of length 1".
  if (n != 2) {
    PyErr_Format(PyExc_ValueError, "expected tuple of length 2, but got tuple of length %zd", n);
    note_parameter(param);
    return false;
  }
  // The first item goes to memory_only and the second to prune; a non-bool first item stops the
  // conversion before the second is read.
  return arg_bool(PyTuple_GetItem(o, 0), param, memory_only) && arg_bool(PyTuple_GetItem(o, 1), param, prune);
}

// The order here fixes the indexes a[0] to a[6] used below.
const Signature kConfigurePaths{"configure_path_constants",
                                {{"md_ext"},
                                 {"json_ext"},
                                 {"decomposed_prefix"},
                                 {"decomposed_root"},
                                 {"catalog_prefix"},
                                 {"default_catalog_dir"},
                                 {"builder_flags"}}};

PyObject* configure_path_constants(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args a(kConfigurePaths, args, nargs, kwnames);
  if (!a) return nullptr;
  // A fresh record is filled completely before anything is stored, so a failed conversion leaves
  // the previous path settings in place.
  PathConfig c;
  if (!arg_text(a[0], "md_ext", c.md_ext) || !arg_text(a[1], "json_ext", c.json_ext) ||
      !arg_text(a[2], "decomposed_prefix", c.decomposed_prefix) ||
      !arg_text(a[3], "decomposed_root", c.decomposed_root) || !arg_text(a[4], "catalog_prefix", c.catalog_prefix) ||
      !arg_text(a[5], "default_catalog_dir", c.default_catalog_dir) ||
      !arg_builder_flags(a[6], c.builder_memory_only, c.write_catalog_prune))
    return nullptr;
  // The whole record is replaced at once; readers take snapshots, so they see either the old
  // settings or the new ones.
  configure_paths(std::move(c));
  Py_RETURN_NONE;
}

const Signature kConfigureRuntime{"configure_runtime_defaults",
                                  {{"decomposed_score"},
                                   {"enum_score"},
                                   {"rerank_score"},
                                   {"empty_optional_fallback_k"},
                                   {"default_system_policy"},
                                   {"default_mcp_policy"}}};

PyObject* configure_runtime_defaults(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args a(kConfigureRuntime, args, nargs, kwnames);
  if (!a) return nullptr;
  // This is all-or-nothing like the path record: configure_runtime runs only after all six
  // arguments convert.
  RuntimeConfig c;
  if (!arg_double(a[0], "decomposed_score", c.decomposed_score) || !arg_double(a[1], "enum_score", c.enum_score) ||
      !arg_double(a[2], "rerank_score", c.rerank_score) ||
      !arg_u64(a[3], "empty_optional_fallback_k", c.empty_optional_fallback_k) ||
      !arg_text(a[4], "default_system_policy", c.default_system_policy) ||
      !arg_text(a[5], "default_mcp_policy", c.default_mcp_policy))
    return nullptr;
  // The store is updated before the module refresh, so the attributes read the new values.
  configure_runtime(std::move(c));
  // The record is replaced; now mirror it on the module. A module that
  // cannot be imported has no attributes to refresh.
  Ref module = Ref::steal(PyImport_ImportModule("velthorn._native"));
  if (!module) {
    // The import error is cleared so the call still succeeds with the settings already applied.
    PyErr_Clear();
    Py_RETURN_NONE;
  }
  // A failed refresh raises even though the runtime record has already been replaced.
  if (!set_runtime_attributes(module.get())) return nullptr;
  Py_RETURN_NONE;
}

// Defines a signature and a getter that takes a fresh snapshot on each call, so the getter
// reflects the latest configure call.
#define TEXT_GETTER(name, expr)              \
  const Signature k_##name{#name, {}};       \
  PyObject* name(PyObject*, PyObject*) { return text_result(expr); }

TEXT_GETTER(path_md_ext, path_snapshot().md_ext)
TEXT_GETTER(path_json_ext, path_snapshot().json_ext)
TEXT_GETTER(path_decomposed_prefix, path_snapshot().decomposed_prefix)
TEXT_GETTER(path_decomposed_root, path_snapshot().decomposed_root)
TEXT_GETTER(path_catalog_prefix, path_snapshot().catalog_prefix)
TEXT_GETTER(path_default_catalog_dir, path_snapshot().default_catalog_dir)
TEXT_GETTER(runtime_default_system_policy, runtime_snapshot().default_system_policy)
TEXT_GETTER(runtime_default_mcp_policy, runtime_snapshot().default_mcp_policy)
#undef TEXT_GETTER

const Signature k_path_builder_memory_only{"path_builder_memory_only", {}};
// PyBool_FromLong maps the stored bool to True or False.
PyObject* path_builder_memory_only(PyObject*, PyObject*) { return PyBool_FromLong(path_snapshot().builder_memory_only); }
const Signature k_path_write_catalog_prune{"path_write_catalog_prune", {}};
PyObject* path_write_catalog_prune(PyObject*, PyObject*) { return PyBool_FromLong(path_snapshot().write_catalog_prune); }

const Signature k_runtime_decomposed_score{"runtime_decomposed_score", {}};
// Each score getter builds a new float from a new snapshot.
PyObject* runtime_decomposed_score(PyObject*, PyObject*) { return PyFloat_FromDouble(runtime_snapshot().decomposed_score); }
const Signature k_runtime_enum_score{"runtime_enum_score", {}};
PyObject* runtime_enum_score(PyObject*, PyObject*) { return PyFloat_FromDouble(runtime_snapshot().enum_score); }
const Signature k_runtime_rerank_score{"runtime_rerank_score", {}};
PyObject* runtime_rerank_score(PyObject*, PyObject*) { return PyFloat_FromDouble(runtime_snapshot().rerank_score); }
const Signature k_runtime_empty_optional_fallback_k{"runtime_empty_optional_fallback_k", {}};
// The unsigned long long conversion keeps the full uint64 range.
PyObject* runtime_empty_optional_fallback_k(PyObject*, PyObject*) {
  return PyLong_FromUnsignedLongLong(runtime_snapshot().empty_optional_fallback_k);
}

// These entries have no fast-call entry point; the getter is registered only as the no-argument
// entry.
#define NO_ARGS(name) FunctionBinding{&k_##name, nullptr, &name}

// The two configure functions are registered with their argument parsers; every getter is
// registered as a no-argument function.
const Family kSettings({
    {&kConfigurePaths, &configure_path_constants},
    {&kConfigureRuntime, &configure_runtime_defaults},
    NO_ARGS(path_md_ext),
    NO_ARGS(path_json_ext),
    NO_ARGS(path_decomposed_prefix),
    NO_ARGS(path_decomposed_root),
    NO_ARGS(path_catalog_prefix),
    NO_ARGS(path_default_catalog_dir),
    NO_ARGS(path_builder_memory_only),
    NO_ARGS(path_write_catalog_prune),
    NO_ARGS(runtime_decomposed_score),
    NO_ARGS(runtime_enum_score),
    NO_ARGS(runtime_rerank_score),
    NO_ARGS(runtime_empty_optional_fallback_k),
    NO_ARGS(runtime_default_system_policy),
    NO_ARGS(runtime_default_mcp_policy),
});

}  // namespace

}  // namespace velthorn::py
