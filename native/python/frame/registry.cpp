/*
 * Keeps a process-wide table of function and class bindings, filled by static Family objects, and
 * turns functions into module attributes. make_method_def builds a PyMethodDef whose docstring
 * sits in a store that lives for the process. add_function keeps the def itself, wraps it in a
 * builtin function bound to the module, and passes that to add_to_module, which sets the attribute
 * and extends __all__.
 */
#include "python/frame/registry.hpp"

#include <deque>
#include <map>

#include "python/frame/ref.hpp"

namespace velthorn::py {

namespace {

// Method definitions and docstrings must outlive every function object made
// from them; they are made once per process and kept.
std::deque<std::string>& kept_strings() {
  // Deques keep their addresses as they grow, so earlier ml_doc pointers and defs stay valid. They
  // are never deleted, so they also outlive static destruction.
  static auto* strings = new std::deque<std::string>();
  return *strings;
}

std::deque<PyMethodDef>& kept_defs() {
  static auto* defs = new std::deque<PyMethodDef>();
  return *defs;
}

struct Known {
  std::map<std::string, FunctionBinding> functions;
  std::map<std::string, ClassBinding> classes;
};

// Filled by static Family objects before the module is initialised.
Known& known() {
  static auto* k = new Known();
  return *k;
}

}  // namespace

Family::Family(std::vector<FunctionBinding> functions, std::vector<ClassBinding> classes) {
  // map::emplace keeps the first binding under a name, so a later binding with the same name is
  // dropped.
  for (const FunctionBinding& f : functions) known().functions.emplace(f.signature->name, f);
  for (const ClassBinding& c : classes) known().classes.emplace(c.name, c);
}

const FunctionBinding* find_function(const std::string& name) {
  auto it = known().functions.find(name);
  return it == known().functions.end() ? nullptr : &it->second;
}

const ClassBinding* find_class(const std::string& name) {
  auto it = known().classes.find(name);
  return it == known().classes.end() ? nullptr : &it->second;
}

PyMethodDef make_method_def(const Signature& sig, PyCFunction fn, int extra_flags, bool no_args,
                            const char* display_name) {
  // The docstring holds the text signature. It is stored before ml_doc points at it, and it never
  // moves afterwards.
  kept_strings().push_back(sig.text_signature(display_name));
  PyMethodDef def{};
  def.ml_name = sig.name;
  def.ml_meth = fn;
  def.ml_flags = (no_args ? METH_NOARGS : METH_FASTCALL | METH_KEYWORDS) | extra_flags;
  def.ml_doc = kept_strings().back().c_str();
  return def;
}

bool add_to_module(PyObject* module, const char* name, PyObject* value) {
  // From here the value is owned, so every early return releases it. A null value means creating
  // it failed with an exception already set.
  Ref owned = Ref::steal(value);
  if (!owned) return false;
  if (PyModule_AddObjectRef(module, name, owned.get()) < 0) return false;
  Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
  // A module without __all__ gets an empty list on its first addition. The AttributeError from the
  // lookup is cleared first.
  if (!all) {
    PyErr_Clear();
    all = Ref::steal(PyList_New(0));
    if (!all || PyModule_AddObjectRef(module, "__all__", all.get()) < 0) return false;
  }
  Ref text = Ref::steal(PyUnicode_FromString(name));
  return text && PyList_Append(all.get(), text.get()) == 0;
}

bool add_function(PyObject* module, const FunctionBinding& binding) {
  const Signature& sig = *binding.signature;
  // Args holds at most kMaxParams arguments, so a longer signature is refused here with
  // SystemError.
  if (sig.params.size() > Args::kMaxParams) {
    PyErr_Format(PyExc_SystemError, "too many parameters declared for %s", sig.name);
    return false;
  }
  bool no_args = binding.no_args != nullptr;
  PyCFunction fn = no_args ? reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(binding.no_args))
                           : reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(binding.fast));
  kept_defs().push_back(make_method_def(sig, fn, 0, no_args));
  Ref module_name = Ref::steal(PyModule_GetNameObject(module));
  if (!module_name) return false;
  // The module becomes the function's self, and module_name becomes its __module__.
  PyObject* function = PyCFunction_NewEx(&kept_defs().back(), module, module_name.get());
  return add_to_module(module, sig.name, function);
}

}  // namespace velthorn::py
