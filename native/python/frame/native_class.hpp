// Heap-type classes whose instances own one C++ value.
//
// The classes derive from object, cannot be subclassed, have no instance
// __dict__ and no weak references, and report __module__ "builtins". An
// instance releases its value when Python releases the instance.
#pragma once

#include <memory>
#include <vector>

#include "python/frame/python.hpp"
#include "python/frame/registry.hpp"

namespace velthorn::py {

struct MethodBinding {
  const Signature* signature;  // owner and bound ("$self"/"$cls") set
  FastFunction fast;
  bool class_method = false;
  // Methods without parameters: the "no arguments" convention instead of
  // `fast`, so extra arguments get the interpreter's own TypeError.
  NoArgsFunction no_args = nullptr;
};

struct PropertyBinding {
  const char* name;
  getter get;
};

struct ClassShape {
  const char* name;
  // The docstring: a constructor's text signature block, or plain text.
  std::string doc;
  int basicsize;
  destructor dealloc;
  newfunc construct = nullptr;  // nullptr: calling the class raises TypeError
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
  return ClassShape{name, std::move(doc), static_cast<int>(sizeof(Instance<T>)), &dealloc_instance<T>};
}

// Calls a fast-call binding with a tuple and a dict, as tp_new receives them.
PyObject* call_fast(FastFunction fn, PyObject* self, PyObject* args, PyObject* kwargs);

}  // namespace velthorn::py
