/*
 * Turns the llm_selected_paths argument into an optional path set by iterating the object and
 * reading each item as text.
 */
#include "python/policy/paths_arg.hpp"

#include <string>

#include "python/support/ref.hpp"

namespace velthorn::py {

bool selected_paths_arg(PyObject* o, const char* param, std::optional<policy::PathSet>& out) {
  Ref iterator = Ref::steal(PyObject_GetIter(o));
  if (!iterator) {
    // Any failure of PyObject_GetIter other than TypeError is a real error, so the parameter is
    // named on it.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) {
      note_parameter(param);
      return false;
    }
    PyErr_Clear();  // not iterable: no set
    return true;
  }
  policy::PathSet paths;
  std::string path;
  while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
    if (!arg_text(item.get(), param, path)) return false;
    paths.insert(path);
  }
  // PyIter_Next returns null both at the end and on error; only PyErr_Occurred tells them apart.
  if (PyErr_Occurred()) {
    note_parameter(param);
    return false;
  }
  out = std::move(paths);
  return true;
}

}  // namespace velthorn::py
