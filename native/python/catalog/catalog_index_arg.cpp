/*
 * Turns a Python argument into a shared catalog index. native_catalog_handle looks for a native
 * handle, first directly and then through a native_handle method. catalog_index_from_py uses that
 * handle, or else reads the tools and files attributes, or else converts the whole object to JSON.
 * The helpers probe and read attributes, clearing or noting errors so that a failure is reported
 * with the parameter name.
 */
#include "python/catalog/catalog_index_arg.hpp"

#include "core/catalog/index_read.hpp"
#include "python/catalog/native_catalog_index.hpp"
#include "python/support/ref.hpp"

namespace velthorn::py {

namespace {

bool has_attribute(PyObject* o, const char* name) {
  Ref value = Ref::steal(PyObject_GetAttrString(o, name));
  // The lookup error is cleared, so a missing attribute only means "no" and no exception stays
  // pending while the next way is tried.
  if (!value) PyErr_Clear();
  return static_cast<bool>(value);
}

bool attribute_json(PyObject* o, const char* name, const char* param, JsonValue& out) {
  Ref value = Ref::steal(PyObject_GetAttrString(o, name));
  if (!value) {
    // The exception from the failed lookup stays set; only the parameter name is noted on it.
    note_parameter(param);
    return false;
  }
  return arg_json(value.get(), param, out);
}

}  // namespace

Ref native_catalog_handle(PyObject* o) {
  if (native_catalog_index_of(o)) return Ref::borrow(o);
  // Way 2: every failure on the way is discarded.
  Ref method = Ref::steal(PyObject_GetAttrString(o, "native_handle"));
  if (!method) {
    PyErr_Clear();
    return Ref();
  }
  Ref handle = Ref::steal(PyObject_CallNoArgs(method.get()));
  if (!handle) {
    PyErr_Clear();
    return Ref();
  }
  // A result of another type gives an empty Ref, and the returned object is dropped when handle
  // goes out of scope.
  return native_catalog_index_of(handle.get()) ? std::move(handle) : Ref();
}

bool catalog_index_from_py(PyObject* o, const char* param, std::shared_ptr<const CatalogIndex>& out) {
  if (Ref handle = native_catalog_handle(o)) {
    // A handle made on another thread may hold values too deep for this one.
    size_t depth = 0;
    out = native_catalog_index_of(handle.get(), &depth);
    // out is already set here, but a tools depth beyond what this thread allows makes the call
    // fail.
    return value_depth_fits(depth);
  }
  JsonValue value;
  if (has_attribute(o, "tools") && has_attribute(o, "files")) {
    JsonValue tools, files;
    if (!attribute_json(o, "tools", param, tools) || !attribute_json(o, "files", param, files)) return false;
    JsonObject parts;
    parts.set("files", std::move(files));
    parts.set("tools", std::move(tools));
    value = JsonValue(std::move(parts));
  } else if (!arg_json(o, param, value)) {
    return false;
  }
  // The index is built from the assembled or converted JSON, which is moved in and not copied.
  out = std::make_shared<const CatalogIndex>(catalog_index_from_value(std::move(value)));
  return true;
}

}  // namespace velthorn::py
