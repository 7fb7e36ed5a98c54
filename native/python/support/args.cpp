/*
 * Converts Python argument values and signature default texts into C++ values. Each failure sets a
 * Python exception, adds the parameter note and returns false, so callers chain conversions with
 * &&. Type errors share the form "'T' object cannot be converted to 'X'", where T comes from
 * type_name.
 */
#include "python/support/args.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "python/support/convert.hpp"
#include "python/support/errors.hpp"
#include "python/support/ref.hpp"

namespace velthorn::py {

namespace {

// Adds the parameter note to the exception already set and returns false.
bool fail(const char* param) {
  note_parameter(param);
  return false;
}

bool type_error(PyObject* o, const char* param, const char* expected) {
  std::string message = "'" + type_name(o) + "' object cannot be converted to '" + expected + "'";
  raise(PyExc_TypeError, message);
  return fail(param);
}

// This is a SystemError rather than a TypeError because the declaration is wrong, not the caller.
// The message shows the declared text, or "required" when there is none.
bool no_default(const Param& p) {
  PyErr_Format(PyExc_SystemError, "parameter '%s' has no usable default (%s)", p.name,
               p.default_text ? p.default_text : "required");
  return false;
}

}  // namespace

// For example, "'md'" gives md and "''" gives an empty text; the first and last characters must be
// the same quote, so a lone quote or 'a" fails.
bool default_argument(const Param& p, std::string& out) {
  std::string_view text = p.default_text ? p.default_text : "";
  if (text.size() < 2 || (text.front() != '\'' && text.front() != '"') || text.back() != text.front())
    return no_default(p);
  out.assign(text.substr(1, text.size() - 2));
  return true;
}

// from_chars must consume the whole text: "60" passes, while "60x", "-1" and "None" fail. Empty
// text is checked explicitly.
bool default_argument(const Param& p, uint64_t& out) {
  std::string_view text = p.default_text ? p.default_text : "";
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return no_default(p);
  return true;
}

// The whole text must parse: "0.5" and "1e3" pass, "0.5s" fails.
bool default_argument(const Param& p, double& out) {
  std::string_view text = p.default_text ? p.default_text : "";
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return no_default(p);
  return true;
}

// Only the exact texts True and False are accepted.
bool default_argument(const Param& p, bool& out) {
  std::string_view text = p.default_text ? p.default_text : "";
  if (text != "True" && text != "False") return no_default(p);
  out = text == "True";
  return true;
}

// No default text produces JSON or a text list, so omitting such an argument is always a
// SystemError.
bool default_argument(const Param& p, JsonValue&) { return no_default(p); }
bool default_argument(const Param& p, std::vector<std::string>&) { return no_default(p); }

// This falls back to "object" and clears the error, so building an error message never raises a
// second exception.
std::string type_name(PyObject* o) {
  Ref name = Ref::steal(PyType_GetQualName(Py_TYPE(o)));
  std::string out;
  if (!name || !str_to_utf8(name.get(), out)) {
    PyErr_Clear();
    return "object";
  }
  return out;
}

bool arg_text(PyObject* o, const char* param, std::string& out) {
  if (!PyUnicode_Check(o)) return type_error(o, param, "str");
  if (!str_to_utf8(o, out)) return fail(param);
  return true;
}

// bool subclasses int, so True passes as 1. Negative or oversized values make the conversion
// raise.
bool arg_u64(PyObject* o, const char* param, uint64_t& out) {
  if (!PyLong_Check(o)) {
    std::string message = "'" + type_name(o) + "' object cannot be interpreted as an integer";
    raise(PyExc_TypeError, message);
    return fail(param);
  }
  unsigned long long value = PyLong_AsUnsignedLongLong(o);
  // The error check tells the -1 failure marker apart from a genuine maximum value.
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return fail(param);
  out = value;
  return true;
}

// PyFloat_AsDouble also accepts objects with __float__ or __index__, including ints; -1.0 counts
// as a failure only when an error is set.
bool arg_double(PyObject* o, const char* param, double& out) {
  double value = PyFloat_AsDouble(o);
  if (value == -1.0 && PyErr_Occurred()) return fail(param);
  out = value;
  return true;
}

// Only True and False are accepted; 1 or None raise TypeError.
bool arg_bool(PyObject* o, const char* param, bool& out) {
  if (!PyBool_Check(o)) return type_error(o, param, "bool");
  out = o == Py_True;
  return true;
}

bool arg_json(PyObject* o, const char* param, JsonValue& out) {
  if (!py_to_value(o, out)) return fail(param);
  return true;
}

// A str is refused explicitly because it is itself a sequence of one-character strings.
bool arg_text_list(PyObject* o, const char* param, std::vector<std::string>& out) {
  if (PyUnicode_Check(o)) {
    raise(PyExc_TypeError, "Can't convert a str to a sequence of str");
    return fail(param);
  }
  if (!PySequence_Check(o)) return type_error(o, param, "Sequence");
  Py_ssize_t n = PySequence_Size(o);
  // A negative size means __len__ raised.
  if (n < 0) return fail(param);
  out.clear();
  // __len__ may claim anything: reserve no more than a modest start.
  out.reserve(static_cast<size_t>(std::min<Py_ssize_t>(n, 4096)));
  for (Py_ssize_t i = 0; i < n; ++i) {
    // Items are fetched one at a time, so a sequence shorter than its length claims fails here. On
    // failure, out keeps the items converted so far.
    Ref item = Ref::steal(PySequence_GetItem(o, i));
    if (!item) return fail(param);
    if (!PyUnicode_Check(item.get())) return type_error(item.get(), param, "str");
    out.emplace_back();
    if (!str_to_utf8(item.get(), out.back())) return fail(param);
  }
  return true;
}

}  // namespace velthorn::py
