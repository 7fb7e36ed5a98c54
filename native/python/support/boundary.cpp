/*
 * Maps the C++ exception being handled to a Python one: bad_alloc to MemoryError, anything else to
 * the internal-failure exception, MemoryError if building that throws.
 */
#include "python/support/boundary.hpp"

#include <string>

namespace velthorn::py {

PyObject* raise_current_exception() noexcept {
  try {
    // Only valid inside a catch handler.
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_Clear();
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_Clear();
    try {
      return raise(internal_error(std::string("unexpected native failure: ") + e.what()));
    } catch (...) {
      return PyErr_NoMemory();
    }
  } catch (...) {
    PyErr_Clear();
    try {
      return raise(internal_error("unexpected native failure"));
    } catch (...) {
      return PyErr_NoMemory();
    }
  }
}

}  // namespace velthorn::py
