/*
 * Formats signatures for docstrings and error messages, and matches a fast-call argument vector
 * against a Signature's parameters. Args fills one slot per parameter, first from positional
 * values and then from keywords by name, and then checks the required ones. On any mismatch it
 * sets a TypeError worded like the interpreter's own and returns with ok_ still false.
 */
#include "python/support/signature.hpp"

#include <cstring>

#include "python/support/errors.hpp"

namespace velthorn::py {

bool Param::defaults_to_none() const { return default_text && std::strcmp(default_text, "None") == 0; }

std::string Signature::callable_name() const {
  std::string out;
  if (owner) {
    out += owner;
    out += '.';
  }
  out += name;
  out += "()";
  return out;
}

std::string Signature::text_signature(const char* display_name) const {
  // For example, bound "$self" and params a and b with default None give "name($self, a, b=None)"
  // followed by the block that marks it as a text signature.
  std::string out = display_name ? display_name : name;
  out += '(';
  bool first = true;
  if (bound) {
    out += bound;
    first = false;
  }
  for (const Param& p : params) {
    if (!first) out += ", ";
    first = false;
    out += p.name;
    if (p.default_text) {
      out += '=';
      out += p.default_text;
    }
  }
  out += ")\n--\n\n";
  return out;
}

namespace {

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'": the interpreter's list form.
std::string quoted_list(const std::vector<const char*>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i != 0) {
      // The comma goes before each separator only with more than two names, which puts the serial
      // comma before "and".
      if (names.size() > 2) out += ',';
      out += i + 1 == names.size() ? " and " : " ";
    }
    out += '\'';
    out += names[i];
    out += '\'';
  }
  return out;
}

bool key_equals(PyObject* key, const char* name) {
  Py_ssize_t size = 0;
  // A key that cannot be read as UTF-8 matches no parameter; its error is cleared, so the caller
  // reports an unexpected keyword instead.
  const char* text = PyUnicode_AsUTF8AndSize(key, &size);
  if (!text) {
    PyErr_Clear();
    return false;
  }
  // Comparing lengths first stops a name from matching a key that merely starts with it.
  return static_cast<size_t>(size) == std::strlen(name) && std::memcmp(text, name, size) == 0;
}

}  // namespace

Args::Args(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) : sig_(&sig) {
  const size_t count = sig.params.size();
  const std::string who = sig.callable_name();
  // With non-required parameters the message gives a range. For example, 4 positionals passed to
  // (a, b=None) read "takes from 1 to 2 positional arguments but 4 were given".
  if (static_cast<size_t>(nargs) > count) {
    size_t required = 0;
    for (const Param& p : sig.params) required += p.required();
    const char* verb = nargs == 1 ? "was" : "were";
    if (required != count) {
      PyErr_Format(PyExc_TypeError, "%s takes from %zu to %zu positional arguments but %zd %s given", who.c_str(),
                   required, count, nargs, verb);
    } else {
      PyErr_Format(PyExc_TypeError, "%s takes %zu positional arguments but %zd %s given", who.c_str(), count, nargs,
                   verb);
    }
    return;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) values_[i] = args[i];

  Py_ssize_t nkw = kwnames ? PyTuple_Size(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GetItem(kwnames, k);
    // index stays equal to count when no parameter has this name.
    size_t index = count;
    for (size_t i = 0; i < count; ++i) {
      if (key_equals(key, sig.params[i].name)) {
        index = i;
        break;
      }
    }
    if (index == count) {
      PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%U'", who.c_str(), key);
      return;
    }
    // A keyword naming a slot already filled, by position or by an earlier keyword, is a repeat.
    if (index < static_cast<size_t>(nargs) || values_[index]) {
      PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'", who.c_str(), sig.params[index].name);
      return;
    }
    // Keyword values follow the positional ones in the vector, in kwnames order.
    values_[index] = args[nargs + k];
  }

  // Every missing required parameter is reported at once. For example, two missing give "missing 2
  // required positional arguments: 'a' and 'b'".
  std::vector<const char*> missing;
  for (size_t i = 0; i < count; ++i)
    if (!values_[i] && sig.params[i].required()) missing.push_back(sig.params[i].name);
  if (!missing.empty()) {
    std::string list = quoted_list(missing);
    PyErr_Format(PyExc_TypeError, "%s missing %zu required positional %s: %s", who.c_str(), missing.size(),
                 missing.size() == 1 ? "argument" : "arguments", list.c_str());
    return;
  }
  // An explicit None for a parameter whose default is None is cleared to null. Converters then see
  // it exactly as if it had been left out.
  for (size_t i = 0; i < count; ++i)
    if (values_[i] == Py_None && sig.params[i].defaults_to_none()) values_[i] = nullptr;
  ok_ = true;
}

}  // namespace velthorn::py
