// The PolicyContext class: a request's policies, owned by Python.
//
// Properties read and write the context under its access guard; a write
// converts its value completely before it changes anything, so a failed
// assignment leaves the object as it was.

#include <optional>
#include <string>

#include "python/policy/context_arg.hpp"
#include "python/policy/context_object.hpp"
#include "python/support/bind.hpp"
#include "python/support/native_class.hpp"
#include "python/support/ref.hpp"

namespace velthorn::py {

namespace {

using policy::PolicyContext;
using policy::ToolPolicy;

PyObject* construct(PyObject* type, const Args& a) {
  std::optional<std::string> system, mcp;
  if (!load_arg(a, 0, system) || !load_arg(a, 1, mcp)) return nullptr;
  auto parsed = [](const std::optional<std::string>& text) {
    return text ? policy::parse_tool_policy(*text) : std::nullopt;
  };
  return new_policy_context(PolicyContext::with_overrides(runtime_snapshot(), parsed(system), parsed(mcp), {}), type);
}

// Runs `body` on the context of `self` under the guard (shared for reads,
// exclusive for writes).
template <class Body>
auto with_context(PyObject* self, bool write, Body body) {
  ContextHandle& handle = value_of<ContextHandle>(self);
  Result<AccessGuard::Lease> lease = write ? handle.guard.exclusive() : handle.guard.shared();
  if (!lease) {
    raise(lease.failure());
    return decltype(body(handle.context))();
  }
  return body(handle.context);
}

// Setters run behind the module boundary too; their bodies return Py_None
// (borrowed, never handed out) for success and nullptr for failure.
int setter_result(PyObject* done) { return done ? 0 : -1; }

// Deleting a property (value nullptr) is refused.
bool refuse_delete(PyObject* value) {
  if (value) return false;
  raise(PyExc_AttributeError, "property has no deleter");
  return true;
}

PyObject* policy_to_py(ToolPolicy policy) { return utf8_to_py(policy::policy_text(policy)); }

template <ToolPolicy PolicyContext::*Field>
PyObject* get_policy(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    return with_context(self, false, [](PolicyContext& c) { return policy_to_py(c.*Field); });
  });
}

// A str is required; only a policy text replaces the value.
template <ToolPolicy PolicyContext::*Field>
int set_policy(PyObject* self, PyObject* value, void*) {
  PyObject* done = guarded([&]() -> PyObject* {
    if (refuse_delete(value)) return nullptr;
    std::string text;
    if (!arg_text(value, "value", text)) return nullptr;
    std::optional<ToolPolicy> parsed = policy::parse_tool_policy(text);
    return with_context(self, true, [&](PolicyContext& c) -> PyObject* {
      if (parsed) c.*Field = *parsed;
      return Py_None;
    });
  });
  return setter_result(done);
}

PyObject* get_tool_kind(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    return with_context(self, false, [](PolicyContext& c) -> PyObject* {
      if (!c.tool_kind) Py_RETURN_NONE;
      return utf8_to_py(policy::kind_text(*c.tool_kind));
    });
  });
}

// None or any str that is no kind unsets; "system" and "mcp" set.
int set_tool_kind(PyObject* self, PyObject* value, void*) {
  PyObject* done = guarded([&]() -> PyObject* {
    if (refuse_delete(value)) return nullptr;
    std::optional<policy::ToolKind> kind;
    if (value != Py_None) {
      std::string text;
      if (!arg_text(value, "value", text)) return nullptr;
      kind = policy::parse_tool_kind(text);
    }
    return with_context(self, true, [&](PolicyContext& c) -> PyObject* {
      c.tool_kind = kind;
      return Py_None;
    });
  });
  return setter_result(done);
}

PyObject* get_per_tool(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    return with_context(self, false, [](PolicyContext& c) -> PyObject* {
      Ref dict = Ref::steal(PyDict_New());
      if (!dict) return nullptr;
      for (const auto& [tool_id, policy] : c.per_tool) {
        Ref key = Ref::steal(utf8_to_py(tool_id));
        Ref text = Ref::steal(policy_to_py(policy));
        if (!key || !text || PyDict_SetItem(dict.get(), key.get(), text.get()) < 0) return nullptr;
      }
      return dict.release();
    });
  });
}

// A dict replaces the overrides; any other value is ignored.
int set_per_tool(PyObject* self, PyObject* value, void*) {
  PyObject* done = guarded([&]() -> PyObject* {
    if (refuse_delete(value)) return nullptr;
    if (!PyDict_Check(value)) return Py_None;
    policy::PerToolPolicies overrides;
    if (!per_tool_from_py(value, "value", overrides)) return nullptr;
    return with_context(self, true, [&](PolicyContext& c) -> PyObject* {
      c.per_tool = std::move(overrides);
      return Py_None;
    });
  });
  return setter_result(done);
}

PyObject* create_policy_context() {
  ClassShape shape = instance_class_shape<ContextHandle>(
      kPolicyContextClass, "Python-facing policy context whose defaults are those of the native policy context.");
  shape.constructor = constructor<&construct>(kPolicyContextClass, {{"system_policy", "None"}, {"mcp_policy", "None"}});
  shape.properties = {
      {"system_policy", &get_policy<&PolicyContext::system_policy>, &set_policy<&PolicyContext::system_policy>},
      {"mcp_policy", &get_policy<&PolicyContext::mcp_policy>, &set_policy<&PolicyContext::mcp_policy>},
      {"tool_kind", &get_tool_kind, &set_tool_kind},
      {"per_tool", &get_per_tool, &set_per_tool},
  };
  return create_class(shape);
}

const Family kPolicyContextClassFamily({}, {{kPolicyContextClass, &create_policy_context}});

}  // namespace

}  // namespace velthorn::py
