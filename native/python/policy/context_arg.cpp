/*
 * Turns a Python ctx into a private PolicyContext copy. A PolicyContext object is copied while a
 * shared lease of its guard is held. A dict is read key by key through text_item and policy_item,
 * and anything else raises TypeError. Dict values of the wrong type count as absent, but per_tool
 * entries must be str.
 */
#include "python/policy/context_arg.hpp"

#include <optional>
#include <string>

#include "python/policy/context_object.hpp"

namespace velthorn::py {

namespace {

// The member `key` of a dict as text, when it is a str that encodes; a
// str that does not (lone surrogates) names no policy or kind either.
std::optional<std::string> text_item(PyObject* dict, const char* key) {
  // The dict's reference is borrowed, so nothing is released here; a missing key and a non-str
  // value both count as absent.
  PyObject* value = PyDict_GetItemString(dict, key);
  std::string text;
  if (!value || !PyUnicode_Check(value)) return std::nullopt;
  if (!str_to_utf8(value, text)) {
    // Clearing the encoding error makes an unencodable str count as absent instead of failing the
    // call.
    PyErr_Clear();
    return std::nullopt;
  }
  return text;
}

std::optional<policy::ToolPolicy> policy_item(PyObject* dict, const char* key) {
  std::optional<std::string> text = text_item(dict, key);
  return text ? policy::parse_tool_policy(*text) : std::nullopt;
}

bool context_from_dict(PyObject* dict, const char* param, policy::PolicyContext& out) {
  std::optional<policy::ToolPolicy> system = policy_item(dict, "system_policy");
  std::optional<policy::ToolPolicy> mcp = policy_item(dict, "mcp_policy");
  policy::PerToolPolicies per_tool;
  PyObject* overrides = PyDict_GetItemString(dict, "per_tool");
  // A per_tool that is no dict is ignored, while a dict with a non-str key or value fails the
  // whole conversion.
  if (overrides && PyDict_Check(overrides) && !per_tool_from_py(overrides, param, per_tool)) return false;
  out = policy::PolicyContext::with_overrides(runtime_snapshot(), system, mcp, std::move(per_tool));
  if (std::optional<std::string> kind = text_item(dict, "tool_kind")) out.tool_kind = policy::parse_tool_kind(*kind);
  return true;
}

}  // namespace

bool per_tool_from_py(PyObject* dict, const char* param, policy::PerToolPolicies& out) {
  policy::PerToolPolicies overrides;
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  std::string tool_id, text;
  // Overrides collect in a local map and reach out only after every item converts, so a failure
  // leaves out unchanged.
  while (PyDict_Next(dict, &pos, &key, &value)) {
    if (!arg_text(key, param, tool_id) || !arg_text(value, param, text)) return false;
    if (std::optional<policy::ToolPolicy> parsed = policy::parse_tool_policy(text))
      overrides.insert_or_assign(tool_id, *parsed);
  }
  out = std::move(overrides);
  return true;
}

bool context_from_py(PyObject* o, const char* param, policy::PolicyContext& out) {
  if (ContextHandle* handle = context_handle_of(o)) {
    // When no lease can be had because another access is in progress, its failure becomes the
    // Python exception and nothing is copied.
    Result<AccessGuard::Lease> lease = handle->guard.shared();
    if (!lease) {
      raise(lease.failure());
      return false;
    }
    out = handle->context;
    return true;
  }
  if (PyDict_Check(o)) return context_from_dict(o, param, out);
  if (o == Py_None) {
    raise(PyExc_TypeError, "'None' is not an instance of 'dict'");
  } else {
    raise(PyExc_TypeError, "'" + type_name(o) + "' object is not an instance of 'dict'");
  }
  return false;
}

}  // namespace velthorn::py
