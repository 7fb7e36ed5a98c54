/*
 * Builds heap types from a ClassShape. The method, property and slot tables and the strings the
 * type spec needs are gathered into a record kept for the process, and then PyType_FromSpec is
 * called. call_with_tuple adapts the tuple-and-dict calling form that tp_new receives to the
 * fast-call signature the bindings use.
 */
#include "python/support/native_class.hpp"

#include <deque>

#include "python/support/ref.hpp"

namespace velthorn::py {

namespace {

// The tables and strings a created type points into. A deque keeps earlier records in place as new
// ones are appended.
struct KeptClassData {
  std::string qualified_name;
  std::string doc;
  std::vector<PyMethodDef> methods;
  std::vector<PyGetSetDef> properties;
  std::vector<PyType_Slot> slots;
};

std::deque<KeptClassData>& kept() {
  static auto* data = new std::deque<KeptClassData>();
  return *data;
}

}  // namespace

PyObject* create_class(const ClassShape& shape) {
  KeptClassData& data = kept().emplace_back();
  if (shape.constructor) {
    if (shape.constructor->problem) {
      PyErr_Format(PyExc_SystemError, "binding of %s: %s", shape.name, shape.constructor->problem);
      return nullptr;
    }
    // The docstring starts with the constructor's text-signature block, which the interpreter
    // reads as the class signature; the class doc follows it.
    data.doc = shape.constructor->signature->text_signature();
  }
  data.doc += shape.doc;
  for (const MethodBinding& m : shape.methods) {
    if (m.problem) {
      PyErr_Format(PyExc_SystemError, "binding of %s.%s: %s", shape.name, m.signature->name, m.problem);
      return nullptr;
    }
    // With owner set, error messages read Class.name(). With bound set, the signature shows $self
    // or $cls.
    m.signature->owner = shape.name;
    m.signature->bound = m.class_method ? "$cls" : "$self";
    data.methods.push_back(make_method_def(*m.signature, m.fast, m.no_args, m.class_method ? METH_CLASS : 0));
  }
  // Zeroed sentinel entries end the method and getset arrays, as the interpreter requires.
  data.methods.push_back(PyMethodDef{});
  for (const PropertyBinding& p : shape.properties) data.properties.push_back(PyGetSetDef{p.name, p.get, p.set, nullptr, nullptr});
  data.properties.push_back(PyGetSetDef{});

  // These slots point into this record's vectors and string, which are complete by now. Pushing
  // into those vectors afterwards could move their storage.
  data.slots.push_back({Py_tp_doc, const_cast<char*>(data.doc.c_str())});
  data.slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(shape.dealloc)});
  data.slots.push_back({Py_tp_methods, data.methods.data()});
  data.slots.push_back({Py_tp_getset, data.properties.data()});
  if (shape.constructor) data.slots.push_back({Py_tp_new, reinterpret_cast<void*>(shape.constructor->construct)});
  data.slots.push_back({0, nullptr});

  // Immutable: nobody can replace __new__ (or anything else) and so make
  // instances that hold no native value.
  unsigned int flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
  if (!shape.constructor) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
  // The module part of the name gives the class its __module__, "builtins"
  // (a name without one makes the interpreter warn).
  data.qualified_name = std::string("builtins.") + shape.name;
  // An itemsize of 0 gives instances a fixed size, taken from the shape's basicsize.
  PyType_Spec type_spec{data.qualified_name.c_str(), shape.basicsize, 0, flags, data.slots.data()};
  return PyType_FromSpec(&type_spec);
}

PyObject* call_with_tuple(FastFunction fn, PyObject* self, PyObject* args, PyObject* kwargs) {
  // Lays out positional values, then keyword values, with the keyword names in a separate tuple.
  // Every item is borrowed from args and kwargs, which outlive the call.
  Py_ssize_t nargs = PyTuple_Size(args);
  Py_ssize_t nkw = kwargs ? PyDict_Size(kwargs) : 0;
  std::vector<PyObject*> stack;
  stack.reserve(static_cast<size_t>(nargs + nkw));
  for (Py_ssize_t i = 0; i < nargs; ++i) stack.push_back(PyTuple_GetItem(args, i));
  Ref kwnames;
  if (nkw > 0) {
    kwnames = Ref::steal(PyTuple_New(nkw));
    if (!kwnames) return nullptr;
    Py_ssize_t pos = 0, k = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      // PyDict_Next yields a borrowed key, while PyTuple_SetItem steals one, so the key is
      // increfed first.
      Py_INCREF(key);
      PyTuple_SetItem(kwnames.get(), k++, key);
      stack.push_back(value);
    }
  }
  // With no keywords, kwnames stays null, which fast-call reads as no keyword arguments.
  return fn(self, stack.data(), nargs, kwnames.get());
}

}  // namespace velthorn::py
