// Declared signatures of the module's functions and methods, and the
// argument parser that follows them.
//
// Every parameter is positional-or-keyword. The parser matches positional
// and keyword arguments to parameters and reports errors in the
// interpreter's customary wording, naming the callable "name()" for a
// function and "Class.name()" for a method. A parameter whose default is None
// treats an explicit None like an omitted argument.
#pragma once

#include <string>
#include <vector>

#include "python/support/python.hpp"

namespace velthorn::py {

struct Param {
  const char* name;
  // The default as written in the text signature ("None", "60"); nullptr
  // for a required parameter.
  const char* default_text = nullptr;
  bool required() const { return default_text == nullptr; }
  bool defaults_to_none() const;
};

struct Signature {
  const char* name;
  std::vector<Param> params;
  // For methods: the class name and the text-signature name of the bound
  // first parameter ("$self" or "$cls").
  const char* owner = nullptr;
  const char* bound = nullptr;

  // "count_tokens()" or "CatalogBuilder.add_tool()", as errors name it.
  std::string callable_name() const;
  // The docstring: the signature line, "--" and an empty line.
  std::string text_signature(const char* display_name = nullptr) const;
};

// Parsed arguments: one borrowed object per parameter, nullptr where the
// argument was omitted (or was None for a parameter whose default is None).
class Args {
 public:
  static constexpr size_t kMaxParams = 8;
  Args(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
  // A call of a callable without parameters (the "no arguments" convention).
  explicit Args(const Signature& sig) : sig_(&sig), ok_(true) {}
  explicit operator bool() const { return ok_; }
  PyObject* operator[](size_t i) const { return values_[i]; }
  bool given(size_t i) const { return values_[i] != nullptr; }
  const Param& param(size_t i) const { return sig_->params[i]; }
  const Signature& signature() const { return *sig_; }

 private:
  const Signature* sig_;
  PyObject* values_[kMaxParams] = {};
  bool ok_ = false;
};

}  // namespace velthorn::py
