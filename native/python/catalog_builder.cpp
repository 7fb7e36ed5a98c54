// The CatalogBuilder class: an incremental catalog builder owned by Python.
//
// Every method first takes the builder's access guard (shared for
// get_tool_info, exclusive for the rest) and only then converts its
// arguments, so Python code run by a conversion (a custom mapping handed to
// add_tool) that calls back into the same builder is refused with
// RuntimeError instead of changing the builder under the running call.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog_builder/access_guard.hpp"
#include "core/catalog_builder/catalog_builder.hpp"
#include "core/settings/path_config.hpp"
#include "python/frame/args.hpp"
#include "python/frame/convert.hpp"
#include "python/frame/errors.hpp"
#include "python/frame/native_class.hpp"
#include "python/frame/ref.hpp"
#include "python/frame/registry.hpp"

namespace velthorn::py {

namespace {

// The name serves as the constructor's signature name, as the owning class of every method
// signature and as the registered class name.
constexpr const char* kClassName = "CatalogBuilder";

// Lives inside the Python instance; every method touches the builder only while holding a lease
// from the guard.
struct BuilderHandle {
  CatalogBuilder builder;
  AccessGuard guard;
};

// The methods below are bound only to this class, so `self` always holds a BuilderHandle.
BuilderHandle& handle_of(PyObject* self) { return value_of<BuilderHandle>(self); }

// {"files": {key: text, ...}, "tools": [...]}, keys in ascending order at
// both levels, like every object the module returns.
PyObject* index_to_py(const CatalogIndex& index) {
  // Pointers to the map's entries are sorted instead of copying the strings, so the map's own
  // iteration order is never relied on.
  std::vector<const std::pair<const std::string, std::string>*> files;
  files.reserve(index.files.size());
  for (const auto& file : index.files) files.push_back(&file);
  // Sorting is by key alone, so keys "b.json" and "a.md" come out as "a.md" then "b.json".
  std::sort(files.begin(), files.end(), [](auto* a, auto* b) { return a->first < b->first; });
  Ref file_dict = Ref::steal(PyDict_New());
  if (!file_dict) return nullptr;
  // Python dicts keep insertion order, so inserting in sorted order makes the returned keys
  // ascend.
  for (const auto* file : files) {
    Ref k = Ref::steal(utf8_to_py(file->first));
    if (!k) return nullptr;
    Ref v = Ref::steal(utf8_to_py(file->second));
    if (!v || PyDict_SetItem(file_dict.get(), k.get(), v.get()) < 0) return nullptr;
  }
  // The list is allocated at full length; on an early return, Ref frees it together with the items
  // already set.
  Ref tools = Ref::steal(PyList_New(static_cast<Py_ssize_t>(index.tools.size())));
  if (!tools) return nullptr;
  for (size_t i = 0; i < index.tools.size(); ++i) {
    PyObject* item = value_to_py(index.tools[i]);
    if (!item) return nullptr;
    // PyList_SetItem steals `item`, so no separate release is needed.
    PyList_SetItem(tools.get(), static_cast<Py_ssize_t>(i), item);
  }
  Ref out = Ref::steal(PyDict_New());
  if (!out || PyDict_SetItemString(out.get(), "files", file_dict.get()) < 0 ||
      PyDict_SetItemString(out.get(), "tools", tools.get()) < 0)
    return nullptr;
  return out.release();
}

// Both parameters are optional and default to None.
const Signature kConstruct{kClassName, {{"memory_only", "None"}, {"output_dir", "None"}}};
PyObject* construct_fast(PyObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args a(kConstruct, args, nargs, kwnames);
  if (!a) return nullptr;
  bool memory_only = false;
  // When memory_only is omitted, the current path settings decide it.
  if (a.given(0)) {
    if (!arg_bool(a[0], "memory_only", memory_only)) return nullptr;
  } else {
    memory_only = path_snapshot().builder_memory_only;
  }
  std::optional<std::string> output_dir;
  // Omitted means nullopt; the string is created only when a value is given.
  if (a.given(1) && !arg_text(a[1], "output_dir", output_dir.emplace())) return nullptr;
  // The instance takes ownership of the handle.
  return new_instance(type, std::make_unique<BuilderHandle>(
                                BuilderHandle{CatalogBuilder(memory_only, std::move(output_dir)), AccessGuard()}));
}

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // The tuple and dict calling form is forwarded to the vector form, so both forms check arguments
  // the same way.
  return call_fast(&construct_fast, reinterpret_cast<PyObject*>(type), args, kwargs);
}

const Signature kAddTool{"add_tool", {{"entry"}}, kClassName, "$self"};
PyObject* add_tool(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args a(kAddTool, args, nargs, kwnames);
  if (!a) return nullptr;
  BuilderHandle& h = handle_of(self);
  // The lease is taken before the entry is converted and held until return, so a call back into
  // this builder from the conversion is refused.
  Result<AccessGuard::Lease> lease = h.guard.exclusive();
  if (!lease) return raise(lease.failure());
  JsonValue entry;
  if (!arg_json(a[0], "entry", entry)) return nullptr;
  h.builder.add_tool(std::move(entry));
  Py_RETURN_NONE;
}

const Signature kGetToolInfo{"get_tool_info", {{"server_name"}, {"tool_name"}}, kClassName, "$self"};
PyObject* get_tool_info(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args a(kGetToolInfo, args, nargs, kwnames);
  if (!a) return nullptr;
  BuilderHandle& h = handle_of(self);
  // Only this method takes a shared lease, so lookups can overlap while any exclusive call refuses
  // them.
  Result<AccessGuard::Lease> lease = h.guard.shared();
  if (!lease) return raise(lease.failure());
  std::string server, tool;
  if (!arg_text(a[0], "server_name", server) || !arg_text(a[1], "tool_name", tool)) return nullptr;
  // The pointer refers into the builder and is converted while the lease is still held.
  const JsonValue* entry = h.builder.tool_info(server, tool);
  if (!entry) Py_RETURN_NONE;
  return value_to_py(*entry);
}

const Signature kBuildIndex{"build_index", {}, kClassName, "$self"};
PyObject* build_index(PyObject* self, PyObject*) {
  BuilderHandle& h = handle_of(self);
  // The lease is exclusive like every method but get_tool_info, so no add_tool can interleave with
  // the index being read.
  Result<AccessGuard::Lease> lease = h.guard.exclusive();
  if (!lease) return raise(lease.failure());
  return index_to_py(h.builder.index());
}

const Signature kWriteCatalog{"write_catalog", {}, kClassName, "$self"};
PyObject* write_catalog(PyObject* self, PyObject*) {
  BuilderHandle& h = handle_of(self);
  Result<AccessGuard::Lease> lease = h.guard.exclusive();
  if (!lease) return raise(lease.failure());
  // A failed write raises its failure and returns nothing; on success the result has the same
  // shape as build_index.
  Status written = h.builder.write_catalog();
  if (!written) return raise(written.failure());
  return index_to_py(h.builder.index());
}

const Signature kToCatalogDict{"to_catalog_dict", {{"catalog_prefix", "None"}}, kClassName, "$self"};
PyObject* to_catalog_dict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args a(kToCatalogDict, args, nargs, kwnames);
  if (!a) return nullptr;
  BuilderHandle& h = handle_of(self);
  Result<AccessGuard::Lease> lease = h.guard.exclusive();
  if (!lease) return raise(lease.failure());
  std::string prefix;
  // An omitted prefix falls back to catalog_prefix(), read at each call.
  if (a.given(0)) {
    if (!arg_text(a[0], "catalog_prefix", prefix)) return nullptr;
  } else {
    prefix = catalog_prefix();
  }
  return value_to_py(h.builder.to_catalog_dict(prefix));
}

PyObject* create_catalog_builder() {
  ClassShape shape = instance_class_shape<BuilderHandle>(kClassName, kConstruct.text_signature());
  shape.construct = &construct;
  shape.methods.push_back(MethodBinding{&kAddTool, &add_tool});
  shape.methods.push_back(MethodBinding{&kGetToolInfo, &get_tool_info});
  // Methods without parameters are bound through the no-argument form, which matches their (self,
  // unused) signature.
  shape.methods.push_back(MethodBinding{&kBuildIndex, nullptr, false, &build_index});
  shape.methods.push_back(MethodBinding{&kWriteCatalog, nullptr, false, &write_catalog});
  shape.methods.push_back(MethodBinding{&kToCatalogDict, &to_catalog_dict});
  return create_class(shape);
}

// Registers no module functions and a single class made by create_catalog_builder.
const Family kCatalogBuilder({}, {{kClassName, &create_catalog_builder}});

}  // namespace

}  // namespace velthorn::py
