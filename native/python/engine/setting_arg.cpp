/*
 * Turns the (encoding, ordinary) tuple into a token counter: the tuple's shape is checked first,
 * then each item is read as text and flag, and a failure from engine::setting_counter is raised as
 * a Python exception.
 */
#include "python/engine/setting_arg.hpp"

#include <string>

#include "python/support/errors.hpp"

namespace velthorn::py {

bool setting_counter_from_py(PyObject* o, const char* param, std::optional<engine::SettingCounter>& out) {
  if (!o || !PyTuple_Check(o) || PyTuple_Size(o) != 2) {
    PyErr_Format(PyExc_TypeError, "%s must be a tuple (encoding, ordinary)", param);
    return false;
  }
  std::string encoding;
  bool ordinary = false;
  if (!arg_text(PyTuple_GetItem(o, 0), param, encoding) || !arg_bool(PyTuple_GetItem(o, 1), param, ordinary))
    return false;
  Result<engine::SettingCounter> counter = engine::setting_counter(encoding, ordinary);
  if (!counter) {
    raise(counter.failure());
    return false;
  }
  out.emplace(std::move(counter).value());
  return true;
}

}  // namespace velthorn::py
