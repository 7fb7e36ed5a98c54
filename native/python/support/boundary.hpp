// The module boundary: no C++ exception ever leaves a binding. Running out
// of memory becomes MemoryError; any other escaping exception is a broken
// invariant and becomes the internal-failure exception.
#pragma once

#include <exception>
#include <new>

#include "python/support/errors.hpp"
#include "python/support/python.hpp"

namespace velthorn::py {

// Sets the Python exception for the C++ exception being handled; nullptr.
PyObject* raise_current_exception() noexcept;

template <class Body>
PyObject* guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return raise_current_exception();
  }
}

}  // namespace velthorn::py
