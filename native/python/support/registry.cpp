/*
 * Collects the functions and classes that static Family objects declare into name-keyed maps,
 * recording the first name used twice. It also turns declarations into module members.
 * make_method_def builds method entries whose strings are kept for the process, and add_function
 * wraps them as builtin functions. add_to_module sets each attribute and maintains __all__. All
 * Family objects must be constructed before the maps are read.
 */
#include "python/support/registry.hpp"

#include <deque>
#include <map>

#include "python/support/args.hpp"
#include "python/support/ref.hpp"

namespace velthorn::py {

namespace {

// Method definitions and docstrings must outlive every function object made
// from them; they are made once per process and kept.
std::deque<std::string>& kept_strings() {
  static auto* strings = new std::deque<std::string>();
  return *strings;
}

std::deque<PyMethodDef>& kept_defs() {
  static auto* defs = new std::deque<PyMethodDef>();
  return *defs;
}

// std::map keeps names sorted, so declared_names lists functions and then classes, each in
// ascending order.
struct Declared {
  std::map<std::string, FunctionBinding> functions;
  std::map<std::string, ClassBinding> classes;
  std::string duplicate;  // the first name declared twice
};

// Filled by static Family objects before the module is initialised.
Declared& declared() {
  static auto* d = new Declared();
  return *d;
}

void note_declaration(const std::string& name) {
  Declared& d = declared();
  // Each count is 0 or 1, so a sum above 1 means the name is both a function and a class. For
  // example, a function and a class both named "load" give 1 + 1 = 2. Repeats within one map are
  // caught by the failed emplace instead.
  bool taken = d.functions.count(name) + d.classes.count(name) > 1;
  if (taken && d.duplicate.empty()) d.duplicate = name;
}

}  // namespace

Family::Family(std::vector<FunctionBinding> functions, std::vector<ClassBinding> classes) {
  Declared& d = declared();
  for (const FunctionBinding& f : functions) {
    std::string name = f.signature->name ? f.signature->name : "";
    // emplace keeps the first binding under a name; a later one is dropped, and only its name may
    // be recorded.
    if (!d.functions.emplace(name, f).second && d.duplicate.empty()) d.duplicate = name;
    note_declaration(name);
  }
  for (const ClassBinding& c : classes) {
    if (!d.classes.emplace(c.name, c).second && d.duplicate.empty()) d.duplicate = c.name;
    note_declaration(c.name);
  }
}

const FunctionBinding* find_function(const std::string& name) {
  auto it = declared().functions.find(name);
  return it == declared().functions.end() ? nullptr : &it->second;
}

const ClassBinding* find_class(const std::string& name) {
  auto it = declared().classes.find(name);
  return it == declared().classes.end() ? nullptr : &it->second;
}

std::vector<std::string> declared_names() {
  std::vector<std::string> names;
  for (const auto& [name, f] : declared().functions) names.push_back(name);
  for (const auto& [name, c] : declared().classes) names.push_back(name);
  return names;
}

const std::string* duplicate_declaration() {
  return declared().duplicate.empty() ? nullptr : &declared().duplicate;
}

PyMethodDef make_method_def(const Signature& sig, FastFunction fast, NoArgsFunction no_args, int extra_flags) {
  // The signature text is stored before ml_doc points at it. Deque push_back leaves earlier
  // strings in place, so older docstrings stay valid.
  kept_strings().push_back(sig.text_signature());
  const bool without_params = sig.params.empty();
  PyMethodDef def{};
  def.ml_name = sig.name;
  // Both function kinds are cast through a plain function-pointer type into the PyCFunction field;
  // the flags tell the interpreter which calling form it really has.
  def.ml_meth = without_params ? reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(no_args))
                               : reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fast));
  // A signature with no parameters is called as METH_NOARGS through no_args; any other is called
  // as fast-call with keywords. extra_flags adds METH_CLASS for class methods.
  def.ml_flags = (without_params ? METH_NOARGS : METH_FASTCALL | METH_KEYWORDS) | extra_flags;
  def.ml_doc = kept_strings().back().c_str();
  return def;
}

namespace {

bool listed(PyObject* all, const char* name) {
  Ref text = Ref::steal(PyUnicode_FromString(name));
  if (!text) return false;
  int found = PySequence_Contains(all, text.get());
  // A lookup error counts as not listed, so the name gets appended.
  if (found < 0) PyErr_Clear();
  return found == 1;
}

}  // namespace

bool add_to_module(PyObject* module, const char* name, PyObject* value, bool listed_once) {
  // Owning the value at once releases it on every return path. A null value from a failed creation
  // returns false with its error still pending.
  Ref owned = Ref::steal(value);
  if (!owned) return false;
  // PyModule_AddObjectRef takes its own reference, so the Ref's reference is dropped on return.
  if (PyModule_AddObjectRef(module, name, owned.get()) < 0) return false;
  Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
  // A module without __all__ gets a new empty list, and the AttributeError is cleared.
  if (!all) {
    PyErr_Clear();
    all = Ref::steal(PyList_New(0));
    if (!all || PyModule_AddObjectRef(module, "__all__", all.get()) < 0) return false;
  }
  // Without listed_once, a name added again appears twice in __all__.
  if (listed_once && listed(all.get(), name)) return true;
  Ref text = Ref::steal(PyUnicode_FromString(name));
  return text && PyList_Append(all.get(), text.get()) == 0;
}

bool add_function(PyObject* module, const FunctionBinding& binding) {
  const Signature& sig = *binding.signature;
  if (binding.problem) {
    PyErr_Format(PyExc_SystemError, "binding of %s: %s", sig.name, binding.problem);
    return false;
  }
  // Refused before any definition is made, so loading the module fails with a SystemError naming
  // the function.
  if (sig.params.size() > Args::kMaxParams) {
    PyErr_Format(PyExc_SystemError, "binding of %s: more than %zu parameters", sig.name, Args::kMaxParams);
    return false;
  }
  // The deque keeps the definition at a fixed address, which PyCFunction_NewEx keeps pointing to
  // for the function's life.
  kept_defs().push_back(make_method_def(sig, binding.fast, binding.no_args, 0));
  Ref module_name = Ref::steal(PyModule_GetNameObject(module));
  if (!module_name) return false;
  // The module becomes the function's self, and its name the function's __module__.
  PyObject* function = PyCFunction_NewEx(&kept_defs().back(), module, module_name.get());
  return add_to_module(module, sig.name, function);
}

}  // namespace velthorn::py
