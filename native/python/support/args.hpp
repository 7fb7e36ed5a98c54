// Typed conversion of parsed arguments. Each converter returns false with a
// Python exception set, to which it has added the note
// "while processing '{param}'".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "python/support/python.hpp"
#include "python/support/signature.hpp"

namespace velthorn::py {

bool arg_text(PyObject* o, const char* param, std::string& out);
bool arg_u64(PyObject* o, const char* param, uint64_t& out);
bool arg_double(PyObject* o, const char* param, double& out);
bool arg_bool(PyObject* o, const char* param, bool& out);
bool arg_json(PyObject* o, const char* param, JsonValue& out);
// A sequence of str; a str itself is refused (it is never taken as a
// sequence of strings).
bool arg_text_list(PyObject* o, const char* param, std::vector<std::string>& out);

// The default written in a parameter's signature, for an omitted argument:
// a decimal integer, a float, True or False, or a quoted text. SystemError
// when the declaration gives none of these (a binding's mistake).
bool default_argument(const Param& p, std::string& out);
bool default_argument(const Param& p, uint64_t& out);
bool default_argument(const Param& p, double& out);
bool default_argument(const Param& p, bool& out);
bool default_argument(const Param& p, JsonValue& out);
bool default_argument(const Param& p, std::vector<std::string>& out);

// The qualified name of an object's type, for messages.
std::string type_name(PyObject* o);

}  // namespace velthorn::py
