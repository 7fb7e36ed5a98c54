/*
 * Checks that a parameter is a dict, raising a TypeError noted with the parameter's name if not,
 * then converts it with arg_json.
 */
#include "python/support/dict_arg.hpp"

namespace velthorn::py {

bool dict_arg(PyObject* o, const char* param, JsonObject& out) {
  if (!PyDict_Check(o)) {
    raise(PyExc_TypeError, "'" + type_name(o) + "' object cannot be converted to 'dict'");
    note_parameter(param);
    return false;
  }
  JsonValue value;
  if (!arg_json(o, param, value)) return false;
  out = std::move(value.as_object());
  return true;
}

}  // namespace velthorn::py
