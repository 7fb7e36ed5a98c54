/*
 * Builds a heap type from a ClassShape and lets a constructor call a fast-call binding. The
 * method, property and slot tables and the name and doc strings are copied into a KeptClassData
 * record that lives for the whole process, because the type's tables point into them. create_class
 * hands those slots to PyType_FromSpec and then sets __module__ itself.
 */
#include "python/frame/native_class.hpp"

#include <deque>

#include "python/frame/ref.hpp"

namespace velthorn::py {

namespace {

struct KeptClassData {
  std::string qualified_name;
  std::string doc;
  std::vector<PyMethodDef> methods;
  std::vector<PyGetSetDef> properties;
  std::vector<PyType_Slot> slots;
};

// A deque, so adding a class never moves the records that earlier types point into. It is
// allocated and never deleted, so it outlives static destruction.
std::deque<KeptClassData>& kept() {
  static auto* data = new std::deque<KeptClassData>();
  return *data;
}

}  // namespace

PyObject* create_class(const ClassShape& shape) {
  KeptClassData& data = kept().emplace_back();
  data.doc = shape.doc;
  for (const MethodBinding& m : shape.methods) {
    // A binding with no_args set is registered as METH_NOARGS. The cast through void(*)() carries
    // either function type over to PyCFunction.
    bool no_args = m.no_args != nullptr;
    PyCFunction fn = no_args ? reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(m.no_args))
                             : reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(m.fast));
    data.methods.push_back(make_method_def(*m.signature, fn, m.class_method ? METH_CLASS : 0, no_args));
  }
  // The zeroed entry ends the method table, as the interpreter requires. The empty PyGetSetDef and
  // the {0, nullptr} slot end their tables in the same way.
  data.methods.push_back(PyMethodDef{});
  for (const PropertyBinding& p : shape.properties) data.properties.push_back(PyGetSetDef{p.name, p.get, nullptr, nullptr, nullptr});
  data.properties.push_back(PyGetSetDef{});

  data.slots.push_back({Py_tp_doc, const_cast<char*>(data.doc.c_str())});
  data.slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(shape.dealloc)});
  data.slots.push_back({Py_tp_methods, data.methods.data()});
  data.slots.push_back({Py_tp_getset, data.properties.data()});
  if (shape.construct) data.slots.push_back({Py_tp_new, reinterpret_cast<void*>(shape.construct)});
  data.slots.push_back({0, nullptr});

  unsigned int flags = Py_TPFLAGS_DEFAULT;
  // With no Py_tp_new slot, this flag makes calling the class raise TypeError.
  if (!shape.construct) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
  // The interpreter warns about (and under -W error refuses) a type whose
  // name has no module part, so the name carries "builtins.".
  data.qualified_name = std::string("builtins.") + shape.name;
  PyType_Spec type_spec{data.qualified_name.c_str(), shape.basicsize, 0, flags, data.slots.data()};
  Ref type = Ref::steal(PyType_FromSpec(&type_spec));
  if (!type) return nullptr;
  // The module's classes all read __module__ "builtins"; set it outright
  // rather than rely on how the interpreter reads the type's name.
  Ref builtins = Ref::steal(PyUnicode_FromString("builtins"));
  if (!builtins || PyObject_SetAttrString(type.get(), "__module__", builtins.get()) < 0) return nullptr;
  return type.release();
}

PyObject* call_fast(FastFunction fn, PyObject* self, PyObject* args, PyObject* kwargs) {
  // Lays the positional arguments and then the keyword values out in one array, with the keyword
  // names in kwnames, as vectorcall expects. The items are borrowed from args and kwargs, which
  // the caller holds for the whole call.
  Py_ssize_t nargs = PyTuple_Size(args);
  Py_ssize_t nkw = kwargs ? PyDict_Size(kwargs) : 0;
  std::vector<PyObject*> stack;
  stack.reserve(static_cast<size_t>(nargs + nkw));
  for (Py_ssize_t i = 0; i < nargs; ++i) stack.push_back(PyTuple_GetItem(args, i));
  Ref kwnames;
  if (nkw > 0) {
    kwnames = Ref::steal(PyTuple_New(nkw));
    if (!kwnames) return nullptr;
    // PyDict_Next gives the keys in the dict's order, so each name in kwnames stays at the same
    // place as its value in the stack.
    Py_ssize_t pos = 0, k = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      // PyTuple_SetItem steals a reference, so the key is increfed and kwargs keeps its own
      // reference.
      Py_INCREF(key);
      PyTuple_SetItem(kwnames.get(), k++, key);
      stack.push_back(value);
    }
  }
  return fn(self, stack.data(), nargs, kwnames.get());
}

}  // namespace velthorn::py
