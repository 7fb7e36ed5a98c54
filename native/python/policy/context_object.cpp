/*
 * Finds and creates PolicyContext objects through the class registered under kPolicyContextClass.
 * Lookup matches the exact type, so subclass instances give nullptr, and creating one with no
 * class registered raises SystemError.
 */
#include "python/policy/context_object.hpp"

#include <memory>

#include "python/support/errors.hpp"
#include "python/support/module_state.hpp"
#include "python/support/native_class.hpp"

namespace velthorn::py {

ContextHandle* context_handle_of(PyObject* o) {
  PyObject* type = registered_class(kPolicyContextClass);
  if (!type || Py_TYPE(o) != reinterpret_cast<PyTypeObject*>(type)) return nullptr;
  return &value_of<ContextHandle>(o);
}

PyObject* new_policy_context(policy::PolicyContext context, PyObject* type) {
  if (!type) type = registered_class(kPolicyContextClass);
  if (!type) return raise(PyExc_SystemError, "the PolicyContext class is not registered");
  return new_instance(type, std::make_unique<ContextHandle>(ContextHandle{std::move(context)}));
}

}  // namespace velthorn::py
