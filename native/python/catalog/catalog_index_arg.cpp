#include "python/catalog/catalog_index_arg.hpp"

#include "core/catalog/index_read.hpp"
#include "python/catalog/native_catalog_index.hpp"
#include "python/support/ref.hpp"

namespace velthorn::py {

namespace {

// Way 2: a `native_handle()` that yields a NativeCatalogIndex. Every
// failure on the way is discarded.
std::shared_ptr<const CatalogIndex> from_native_handle(PyObject* o, size_t* tools_depth) {
  Ref method = Ref::steal(PyObject_GetAttrString(o, "native_handle"));
  if (!method) {
    PyErr_Clear();
    return nullptr;
  }
  Ref handle = Ref::steal(PyObject_CallNoArgs(method.get()));
  if (!handle) {
    PyErr_Clear();
    return nullptr;
  }
  return native_catalog_index_of(handle.get(), tools_depth);
}

bool has_attribute(PyObject* o, const char* name) {
  Ref value = Ref::steal(PyObject_GetAttrString(o, name));
  if (!value) PyErr_Clear();
  return static_cast<bool>(value);
}

bool attribute_json(PyObject* o, const char* name, const char* param, JsonValue& out) {
  Ref value = Ref::steal(PyObject_GetAttrString(o, name));
  if (!value) {
    note_parameter(param);
    return false;
  }
  return arg_json(value.get(), param, out);
}

}  // namespace

bool catalog_index_from_py(PyObject* o, const char* param, std::shared_ptr<const CatalogIndex>& out) {
  // A handle made on another thread may hold values too deep for this one.
  size_t depth = 0;
  if ((out = native_catalog_index_of(o, &depth)) || (out = from_native_handle(o, &depth)))
    return value_depth_fits(depth);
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
  out = std::make_shared<const CatalogIndex>(catalog_index_from_value(std::move(value)));
  return true;
}

}  // namespace velthorn::py
