// Files a catalog build lost to key collisions, as Python sees them: a list
// of (tool, chunk, key, winner tool or None, winner) tuples, in build order;
// the package words the warning (velthorn/collisions.py).
#pragma once

#include <string>

#include "core/catalog/index_build.hpp"
#include "python/support/converters.hpp"
#include "python/support/ref.hpp"

namespace velthorn::py {

template <>
struct ResultConverter<LostFile> {
  static PyObject* to_py(const LostFile& lost) {
    Ref tuple = Ref::steal(PyTuple_New(5));
    if (!tuple) return nullptr;
    const std::string* texts[] = {&lost.tool, &lost.chunk, &lost.key,
                                  lost.winner_tool ? &*lost.winner_tool : nullptr, &lost.winner};
    for (Py_ssize_t i = 0; i < 5; ++i) {
      PyObject* item = texts[i] ? utf8_to_py(*texts[i]) : Py_NewRef(Py_None);
      if (!item) return nullptr;
      PyTuple_SetItem(tuple.get(), i, item);  // steals `item`
    }
    return tuple.release();
  }
};

}  // namespace velthorn::py
