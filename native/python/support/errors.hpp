// Turning core failures into Python exceptions.
#pragma once

#include <string>

#include "core/result.hpp"
#include "python/support/python.hpp"

namespace velthorn::py {

// Sets the Python exception for a core failure; always returns nullptr so
// that bindings can `return raise(result.failure());`.
PyObject* raise(const Failure& failure);
PyObject* raise(PyObject* type, const std::string& message);

// The exception class for broken internal invariants. It derives directly
// from BaseException so that `except Exception` does not swallow it; created
// on first use.
PyObject* internal_failure_type();

// Adds the note "while processing '{param}'" to the pending exception. If
// adding the note fails, the original exception stays pending without it.
void note_parameter(const char* param);

}  // namespace velthorn::py
