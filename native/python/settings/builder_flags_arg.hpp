// The builder_flags argument: a tuple of exactly two booleans
// (builder_memory_only, write_catalog_prune).
#pragma once

#include "core/settings/path_config.hpp"
#include "python/support/converters.hpp"

namespace velthorn::py {

// This converter consumes one Python parameter. It stores the first item in memory_only and the
// second in prune, and every error carries the parameter's note.
template <>
struct ArgConverter<BuilderFlags> {
  using Holder = BuilderFlags;
  static constexpr bool kFromPython = true;
  static bool load(PyObject* o, const Param& p, BuilderFlags& out) {
    if (!PyTuple_Check(o)) {
      raise(PyExc_TypeError, "'" + type_name(o) + "' object cannot be converted to 'tuple'");
      note_parameter(p.name);
      return false;
    }
    const Py_ssize_t n = PyTuple_Size(o);
    // A three-tuple, for example, raises ValueError reporting length 3.
    if (n != 2) {
      PyErr_Format(PyExc_ValueError, "expected tuple of length 2, but got tuple of length %zd", n);
      note_parameter(p.name);
      return false;
    }
    // Evaluation stops at the first non-bool, so prune is left unset when the first item fails.
    return arg_bool(PyTuple_GetItem(o, 0), p.name, out.memory_only) &&
           arg_bool(PyTuple_GetItem(o, 1), p.name, out.prune);
  }
  static BuilderFlags& get(BuilderFlags& h) { return h; }
};

}  // namespace velthorn::py
