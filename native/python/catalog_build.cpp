// Catalog entries and catalog building from Python. build_catalog_index
// releases the interpreter lock for the whole build: the arguments are
// converted before, the result after.

#include <optional>
#include <utility>

#include "core/catalog/index_build.hpp"
#include "core/catalog/index_read.hpp"
#include "core/catalog/tool_entries.hpp"
#include "python/catalog_index_arg.hpp"
#include "python/frame/args.hpp"
#include "python/frame/convert.hpp"
#include "python/frame/ref.hpp"
#include "python/frame/registry.hpp"
#include "python/gc_pause.hpp"

namespace velthorn::py {

namespace {

// The elements of a converted argument; anything but an array counts as empty.
JsonArray array_or_empty(JsonValue value) {
  // The value is taken by value and its elements are moved out, not copied; a non-array such as an
  // object or null yields an empty array instead of an error.
  if (JsonArray* items = value.if_array()) return std::move(*items);
  return JsonArray();
}

// One required parameter, "data"; the count is returned as a Python int.
const Signature kCatalogToolCount{"catalog_tool_count", {{"data"}}};
PyObject* catalog_tool_count(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args a(kCatalogToolCount, args, nargs, kwnames);
  JsonValue data;
  // On a conversion failure the exception set by arg_json is left for the caller.
  if (!a || !arg_json(a[0], "data", data)) return nullptr;
  return PyLong_FromUnsignedLongLong(velthorn::catalog_tool_count(data));
}

// Both parameters are required; a non-array value for either is later treated as an empty list.
const Signature kBuildCatalogIndex{"build_catalog_index", {{"tools"}, {"all_enums"}}};
PyObject* build_catalog_index(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args a(kBuildCatalogIndex, args, nargs, kwnames);
  JsonValue tools, enums;
  // Both arguments are converted to native JSON while the interpreter lock is held, before any
  // building starts.
  if (!a || !arg_json(a[0], "tools", tools) || !arg_json(a[1], "all_enums", enums)) return nullptr;
  JsonArray entries = array_or_empty(std::move(tools));
  JsonArray enum_values = array_or_empty(std::move(enums));
  // The entries come back unchanged, so they are converted back first;
  // the build then releases each entry once its files exist, and a large
  // catalog never holds its entries as native values, Python objects and
  // file texts all at once.
  Ref tools_list;
  {
    // The pause is scoped to the conversion alone, so only array_to_py runs under it.
    GcPause pause;
    tools_list = Ref::steal(array_to_py(entries));
  }
  // A failed conversion returns before the build, leaving the exception from array_to_py.
  if (!tools_list) return nullptr;
  CatalogIndex index;
  // No Python API is touched until Py_END_ALLOW_THREADS: the entries are moved into the build and
  // only native values are used.
  Py_BEGIN_ALLOW_THREADS
  index = velthorn::build_catalog_files(std::move(entries), enum_values);
  // The enum values are freed here, still without the lock, so their memory is gone before the
  // file texts are turned into Python objects.
  enum_values = JsonArray();
  Py_END_ALLOW_THREADS
  return catalog_files_into_py(tools_list.release(), std::move(index.files));
}

const Signature kAnthropicToolsToCatalogEntries{"anthropic_tools_to_catalog_entries", {{"tools"}}};
PyObject* anthropic_tools_to_catalog_entries(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args a(kAnthropicToolsToCatalogEntries, args, nargs, kwnames);
  JsonValue tools;
  if (!a || !arg_json(a[0], "tools", tools)) return nullptr;
  CatalogEntries converted = velthorn::anthropic_tools_to_catalog_entries(std::move(tools));
  GcPause pause;
  // The garbage-collector pause covers both conversions and the dict that holds them; any failure
  // returns with the conversion's exception set.
  Ref entries = Ref::steal(value_to_py(JsonValue(std::move(converted.entries))));
  if (!entries) return nullptr;
  Ref enums = Ref::steal(value_to_py(JsonValue(std::move(converted.enums))));
  if (!enums) return nullptr;
  // "entries" before "enums", in that insertion order.
  Ref dict = Ref::steal(PyDict_New());
  // PyDict_SetItemString does not steal, so the Refs still drop their own references on return, on
  // success and on failure alike.
  if (!dict || PyDict_SetItemString(dict.get(), "entries", entries.get()) < 0 ||
      PyDict_SetItemString(dict.get(), "enums", enums.get()) < 0)
    return nullptr;
  return dict.release();
}

const Signature kBuildCatalogFromTools{"build_catalog_from_tools", {{"tools"}}};
PyObject* build_catalog_from_tools(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args a(kBuildCatalogFromTools, args, nargs, kwnames);
  JsonValue tools;
  if (!a || !arg_json(a[0], "tools", tools)) return nullptr;
  // The built index is consumed by catalog_index_into_py, which releases each tool and file as it
  // converts it.
  return catalog_index_into_py(velthorn::build_catalog_from_tools(std::move(tools)));
}

const Signature kPrepareToolEntry{"prepare_tool_entry", {{"server_name"}, {"name"}, {"description"}, {"input_schema"}}};
PyObject* prepare_tool_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args a(kPrepareToolEntry, args, nargs, kwnames);
  std::string server_name, name, description;
  JsonValue input_schema;
  // Arguments are converted in order and the first failure stops the rest; for example, a bad
  // "name" leaves "description" and "input_schema" unconverted.
  if (!a || !arg_text(a[0], "server_name", server_name) || !arg_text(a[1], "name", name) ||
      !arg_text(a[2], "description", description) || !arg_json(a[3], "input_schema", input_schema))
    return nullptr;
  return value_to_py(velthorn::prepare_tool_entry(server_name, name, description, std::move(input_schema)));
}

const Signature kAnthropicToolToCatalogEntry{"anthropic_tool_to_catalog_entry", {{"tool"}}};
PyObject* anthropic_tool_to_catalog_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args a(kAnthropicToolToCatalogEntry, args, nargs, kwnames);
  JsonValue tool;
  if (!a || !arg_json(a[0], "tool", tool)) return nullptr;
  std::optional<JsonValue> entry = velthorn::anthropic_tool_to_catalog_entry(std::move(tool));
  // An empty optional from the conversion becomes None, not an error.
  if (!entry) Py_RETURN_NONE;
  GcPause pause;
  return value_to_py(*entry);
}

// The six functions are registered under the names in their signatures.
const Family kCatalogBuild({
    {&kCatalogToolCount, &catalog_tool_count},
    {&kBuildCatalogIndex, &build_catalog_index},
    {&kAnthropicToolsToCatalogEntries, &anthropic_tools_to_catalog_entries},
    {&kBuildCatalogFromTools, &build_catalog_from_tools},
    {&kPrepareToolEntry, &prepare_tool_entry},
    {&kAnthropicToolToCatalogEntry, &anthropic_tool_to_catalog_entry},
});

}  // namespace

}  // namespace velthorn::py
