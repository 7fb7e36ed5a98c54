/*
 * Holds the single ModuleState and fills its lazily created members: registered classes by name,
 * the abc and dataclass helpers imported on first need, and the 128-bit bound ints. Each ensure
 * function first checks the member it assigns last. A completed setup therefore returns at once,
 * and a failed one leaves nothing stored and is retried.
 */
#include "python/support/module_state.hpp"

#include "python/support/ref.hpp"

namespace velthorn::py {

ModuleState& module_state() {
  // Never deleted, so no destructor releases Python objects at process exit.
  static auto* state = new ModuleState();
  return *state;
}

PyObject* registered_class(const std::string& name) {
  auto& classes = module_state().classes;
  auto it = classes.find(name);
  return it == classes.end() ? nullptr : it->second;
}

void keep_class(const std::string& name, PyObject* type) {
  PyObject*& slot = module_state().classes[name];
  // Replacing a class drops the reference held for the old one; the map keeps the caller's
  // reference.
  Py_XDECREF(slot);
  slot = type;
}

namespace {

PyObject* attribute_of(const char* module_name, const char* attribute) {
  Ref module = Ref::steal(PyImport_ImportModule(module_name));
  return module ? PyObject_GetAttrString(module.get(), attribute) : nullptr;
}

}  // namespace

bool ensure_abc_types() {
  ModuleState& s = module_state();
  // dataclass_fields is assigned last, so a non-null value means all four members are set.
  if (s.dataclass_fields) return true;
  Ref sequence = Ref::steal(attribute_of("collections.abc", "Sequence"));
  Ref mapping = sequence ? Ref::steal(attribute_of("collections.abc", "Mapping")) : Ref();
  Ref is_dataclass = mapping ? Ref::steal(attribute_of("dataclasses", "is_dataclass")) : Ref();
  Ref fields = is_dataclass ? Ref::steal(attribute_of("dataclasses", "fields")) : Ref();
  // Each lookup runs only if the previous one succeeded. On failure the Refs release what was
  // fetched, the state stays untouched and the import or attribute error stays pending.
  if (!fields) return false;
  s.sequence_abc = sequence.release();
  s.mapping_abc = mapping.release();
  s.is_dataclass = is_dataclass.release();
  s.dataclass_fields = fields.release();
  return true;
}

bool ensure_int_bounds() {
  ModuleState& s = module_state();
  // i128_min is stored last, so it marks both bounds as ready.
  if (s.i128_min) return true;
  Ref end = Ref::steal(PyLong_FromString("340282366920938463463374607431768211456", nullptr, 10));
  Ref min = end ? Ref::steal(PyLong_FromString("-170141183460469231731687303715884105728", nullptr, 10)) : Ref();
  if (!min) return false;
  s.u128_end = end.release();
  s.i128_min = min.release();
  return true;
}

}  // namespace velthorn::py
