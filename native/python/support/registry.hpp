// Registration of functions, classes and attributes on the module.
//
// Each binding family hands its functions and classes to the registry with
// a static Family object; module.cpp then adds them in the module's
// registration order. Everything is added through add_to_module, which also
// appends the name to __all__.
#pragma once

#include <string>
#include <vector>

#include "python/support/python.hpp"
#include "python/support/signature.hpp"

namespace velthorn::py {

using FastFunction = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
using NoArgsFunction = PyObject* (*)(PyObject* self, PyObject* unused);

// Made by bind() or custom() (bind.hpp).
struct FunctionBinding {
  const Signature* signature;
  FastFunction fast;        // used when the function has parameters
  NoArgsFunction no_args;   // used when it has none
  const char* problem = nullptr;  // a mistake in the declaration itself
};

struct ClassBinding {
  const char* name;
  // Creates the class object (a new reference), or nullptr with an exception.
  PyObject* (*create)();
};

struct Family {
  Family(std::vector<FunctionBinding> functions, std::vector<ClassBinding> classes = {});
};

// Everything the families declared, by name.
const FunctionBinding* find_function(const std::string& name);
const ClassBinding* find_class(const std::string& name);
std::vector<std::string> declared_names();
// A name declared twice, if any (a binding mistake).
const std::string* duplicate_declaration();

// Sets module.name = value (stealing the reference to value) and appends
// name to the module's __all__ (created when missing) unless `listed_once`
// is set and the name is listed already.
bool add_to_module(PyObject* module, const char* name, PyObject* value, bool listed_once = false);
// Raises SystemError for a binding whose declaration is wrong.
bool add_function(PyObject* module, const FunctionBinding& binding);

// Fills a PyMethodDef (name, flags, docstring) for a callable; the strings
// it points to live as long as the process.
PyMethodDef make_method_def(const Signature& sig, FastFunction fast, NoArgsFunction no_args, int extra_flags);

}  // namespace velthorn::py
