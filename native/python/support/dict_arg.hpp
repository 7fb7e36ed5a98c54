// A parameter that must be a dict (or subclass), converted to a JSON
// object; any other type is refused as the parameter's conversion.
#pragma once

#include "core/json/value.hpp"
#include "python/support/converters.hpp"

namespace velthorn::py {

bool dict_arg(PyObject* o, const char* param, JsonObject& out);

template <>
struct ArgConverter<JsonObject> {
  using Holder = JsonObject;
  static constexpr bool kFromPython = true;
  static bool load(PyObject* o, const Param& p, Holder& out) { return dict_arg(o ? o : Py_None, p.name, out); }
  static Holder& get(Holder& h) { return h; }
};

}  // namespace velthorn::py
