// The `ctx` argument of the policy and retrieval functions, and policy
// contexts handed back to Python.
//
// A ctx is a PolicyContext object or a dict with the same keys; either way
// the call works on its own copy, so later changes of the Python object do
// not affect a call in progress. A core parameter of type
// `const policy::PolicyContext&` takes a ctx; `std::optional<...>` of it
// takes a ctx whose default is None.
#pragma once

#include "core/policy/policy_context.hpp"
#include "python/policy/context_object.hpp"
#include "python/support/converters.hpp"

namespace velthorn::py {

// Copies the context `o` describes into `out`:
//   1. a PolicyContext object: its four fields;
//   2. a dict (or subclass): "system_policy" and "mcp_policy" where they are
//      policy texts (else the runtime defaults), "per_tool" where it is a
//      dict (its items must be str; values that are no policy are skipped),
//      "tool_kind" where it is "system" or "mcp"; other values are ignored;
//   3. anything else: TypeError "'{type}' object is not an instance of
//      'dict'" ("'None' is not an instance of 'dict'" for None), raised
//      without the note of the parameter.
// False with a Python exception set on failure.
bool context_from_py(PyObject* o, const char* param, policy::PolicyContext& out);

// The overrides of a per_tool dict, visited in the dict's order: every key
// and value must be a str (TypeError noted with `param` otherwise), and a
// value that is no policy text is skipped.
bool per_tool_from_py(PyObject* dict, const char* param, policy::PerToolPolicies& out);

template <>
struct ArgConverter<policy::PolicyContext> {
  using Holder = policy::PolicyContext;
  static constexpr bool kFromPython = true;
  static bool load(PyObject* o, const Param& p, Holder& out) { return context_from_py(o ? o : Py_None, p.name, out); }
  static Holder& get(Holder& h) { return h; }
};

// A PolicyContext result: a new PolicyContext object.
template <>
struct ResultConverter<policy::PolicyContext> {
  static PyObject* to_py(policy::PolicyContext&& context) { return new_policy_context(std::move(context)); }
};

}  // namespace velthorn::py
