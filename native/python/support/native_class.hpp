// Heap-type classes whose instances own one C++ value.
//
// The classes derive from object, cannot be subclassed, have no instance
// __dict__ and no weak references, and report __module__ "builtins". An
// instance releases its value when Python releases the instance.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "python/support/python.hpp"
#include "python/support/registry.hpp"

namespace velthorn::py {

// Made by method() and constructor() (bind.hpp).
struct MethodBinding {
  Signature* signature;  // owner and bound ("$self"/"$cls") are set with the class
  FastFunction fast;
  NoArgsFunction no_args;
  bool class_method = false;
  const char* problem = nullptr;
};

struct ConstructorBinding {
  const Signature* signature;
  newfunc construct;
  const char* problem = nullptr;
};

struct PropertyBinding {
  const char* name;
  getter get;
  setter set = nullptr;  // read-only when null
};

struct ClassShape {
  const char* name;
  // The docstring after the constructor's signature block (or alone when
  // the class has no constructor).
  std::string doc;
  int basicsize;
  destructor dealloc;
  std::optional<ConstructorBinding> constructor;  // none: calling the class raises TypeError
  std::vector<MethodBinding> methods;
  std::vector<PropertyBinding> properties;
};

// Creates the class object (a new reference), or nullptr with an exception.
PyObject* create_class(const ClassShape& shape);

// Instance layout: the object header, then a pointer to the owned value.
template <class T>
struct Instance {
  PyObject ob_base;
  T* value;
};

template <class T>
T& value_of(PyObject* self) {
  return *reinterpret_cast<Instance<T>*>(self)->value;
}

template <class T>
void dealloc_instance(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  delete reinterpret_cast<Instance<T>*>(self)->value;
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(reinterpret_cast<PyObject*>(type));
}

// A new instance of `type` owning `value`.
template <class T>
PyObject* new_instance(PyObject* type, std::unique_ptr<T> value) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(reinterpret_cast<PyTypeObject*>(type), Py_tp_alloc));
  PyObject* self = alloc(reinterpret_cast<PyTypeObject*>(type), 0);
  if (!self) return nullptr;
  reinterpret_cast<Instance<T>*>(self)->value = value.release();
  return self;
}

template <class T>
ClassShape instance_class_shape(const char* name, std::string doc) {
  return ClassShape{name, std::move(doc), static_cast<int>(sizeof(Instance<T>)), &dealloc_instance<T>, std::nullopt};
}

// Calls a fast-call function with a tuple and a dict, as tp_new receives them.
PyObject* call_with_tuple(FastFunction fn, PyObject* self, PyObject* args, PyObject* kwargs);

}  // namespace velthorn::py
