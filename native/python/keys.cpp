// Keys and relative paths from Python.

#include <optional>

#include "core/keys/keys.hpp"
#include "python/frame/args.hpp"
#include "python/frame/convert.hpp"
#include "python/frame/registry.hpp"

namespace velthorn::py {

namespace {

// An absent result becomes Python None; present text becomes a str through utf8_to_py, whose null
// return on failure passes straight back to the caller.
PyObject* optional_text(const std::optional<std::string>& text) {
  if (!text) Py_RETURN_NONE;
  return utf8_to_py(*text);
}

const Signature kToDecomposedKey{"to_decomposed_key", {{"file_path"}}};
PyObject* to_decomposed_key(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args a(kToDecomposedKey, args, nargs, kwnames);
  std::string path;
  // Args checks the call against the signature before any argument is read; a failed check or a
  // non-text file_path returns nullptr, so the pending error reaches the caller.
  if (!a || !arg_text(a[0], "file_path", path)) return nullptr;
  return optional_text(velthorn::to_decomposed_key(path));
}

const Signature kGetRootToolKey{"get_root_tool_key", {{"file_path"}}};
PyObject* get_root_tool_key(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args a(kGetRootToolKey, args, nargs, kwnames);
  std::string path;
  if (!a || !arg_text(a[0], "file_path", path)) return nullptr;
  return optional_text(velthorn::get_root_tool_key(path));
}

const Signature kToolIdFromDecomposedRel{"tool_id_from_decomposed_rel", {{"rel_path"}}};
PyObject* tool_id_from_decomposed_rel(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args a(kToolIdFromDecomposedRel, args, nargs, kwnames);
  std::string path;
  if (!a || !arg_text(a[0], "rel_path", path)) return nullptr;
  // The core result here is plain text rather than optional, so this function never answers None.
  return utf8_to_py(velthorn::tool_id_from_decomposed_rel(path));
}

const Signature kCollectEnums{"collect_enums", {{"schema"}}};
PyObject* collect_enums(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args a(kCollectEnums, args, nargs, kwnames);
  JsonValue schema;
  if (!a || !arg_json(a[0], "schema", schema)) return nullptr;
  JsonArray values;
  // collect_enums_inner appends into values, and starting from an empty array means the list holds
  // only what this schema contributes; a schema with no enums gives an empty array.
  collect_enums_inner(schema, values);
  return value_to_py(JsonValue(std::move(values)));
}

// Each entry pairs a signature, which supplies the Python name and parameter names, with the
// fast-call function that parses arguments against it.
const Family kKeys({
    {&kToDecomposedKey, &to_decomposed_key},
    {&kGetRootToolKey, &get_root_tool_key},
    {&kToolIdFromDecomposedRel, &tool_id_from_decomposed_rel},
    {&kCollectEnums, &collect_enums},
});

}  // namespace

}  // namespace velthorn::py
