// Registration of functions, classes and attributes on the module.
//
// Each binding family exports a table of its functions and classes; the
// module's registration order is one list of names (module.cpp). Everything
// is added through add_to_module, which also appends the name to __all__.
#pragma once

#include <string>
#include <vector>

#include "python/frame/python.hpp"
#include "python/frame/signature.hpp"

namespace velthorn::py {

using FastFunction = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
using NoArgsFunction = PyObject* (*)(PyObject* self, PyObject* unused);

struct FunctionBinding {
  const Signature* signature;
  FastFunction fast = nullptr;       // functions with parameters
  NoArgsFunction no_args = nullptr;  // functions without
};

struct ClassBinding {
  const char* name;
  // Creates the class object (a new reference), or nullptr with an exception.
  PyObject* (*create)();
};

// Each binding file hands its functions and classes to the registry with a
// static Family object; module.cpp then looks them up by name, in the
// module's registration order.
struct Family {
  Family(std::vector<FunctionBinding> functions, std::vector<ClassBinding> classes = {});
};
const FunctionBinding* find_function(const std::string& name);
const ClassBinding* find_class(const std::string& name);

// Sets module.name = value (stealing the reference to value) and appends name
// to the module's __all__, creating the list if needed.
bool add_to_module(PyObject* module, const char* name, PyObject* value);
bool add_function(PyObject* module, const FunctionBinding& binding);

// Fills a PyMethodDef (name, flags, docstring) for a binding; the strings
// it points to live as long as the process.
PyMethodDef make_method_def(const Signature& sig, PyCFunction fn, int extra_flags, bool no_args,
                            const char* display_name = nullptr);

}  // namespace velthorn::py
