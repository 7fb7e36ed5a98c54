// The module's Python-side state in one record: its classes, the
// internal-failure exception and the constants conversions compare with.
//
// Sub-interpreters are not supported, so there is one record per process;
// everything in it is created under the interpreter lock and kept until the
// process ends. Lazily created members raise on failure and are tried again
// on the next use.
#pragma once

#include <map>
#include <string>

#include "python/support/python.hpp"

namespace velthorn::py {

struct ModuleState {
  std::map<std::string, PyObject*, std::less<>> classes;  // by class name
  PyObject* internal_failure = nullptr;
  // collections.abc.Sequence and Mapping, dataclasses.is_dataclass and fields.
  PyObject* sequence_abc = nullptr;
  PyObject* mapping_abc = nullptr;
  PyObject* is_dataclass = nullptr;
  PyObject* dataclass_fields = nullptr;
  // 2**128 and -2**127: the bounds of the 128-bit range.
  PyObject* u128_end = nullptr;
  PyObject* i128_min = nullptr;
};

ModuleState& module_state();

// A class created at registration, or nullptr (no exception set).
PyObject* registered_class(const std::string& name);
void keep_class(const std::string& name, PyObject* type);  // takes a new reference

// Each returns false with an exception set when creation fails.
bool ensure_abc_types();
bool ensure_int_bounds();

}  // namespace velthorn::py
