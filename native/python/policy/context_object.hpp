// What a PolicyContext object holds: its context and the guard that keeps
// accesses to it from overlapping.
#pragma once

#include "core/catalog_builder/access_guard.hpp"
#include "core/policy/policy_context.hpp"
#include "python/support/python.hpp"

namespace velthorn::py {

inline constexpr const char* kPolicyContextClass = "PolicyContext";

struct ContextHandle {
  policy::PolicyContext context;
  AccessGuard guard{kPolicyContextClass};
};

// The handle of `o` when it is a PolicyContext object, else nullptr.
ContextHandle* context_handle_of(PyObject* o);

// A new instance of the PolicyContext class (`type`, else the registered
// class) holding `context`.
PyObject* new_policy_context(policy::PolicyContext context, PyObject* type = nullptr);

}  // namespace velthorn::py
