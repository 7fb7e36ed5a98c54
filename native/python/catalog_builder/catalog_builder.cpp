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
#include "core/json/nesting_depth.hpp"
#include "core/settings/path_config.hpp"
#include "python/catalog/catalog_index_result.hpp"
#include "python/support/bind.hpp"
#include "python/support/file_map.hpp"
#include "python/support/native_class.hpp"
#include "python/support/ref.hpp"

namespace velthorn::py {

namespace {

constexpr const char* kClassName = "CatalogBuilder";

struct BuilderHandle {
  CatalogBuilder builder;
  AccessGuard guard;
  // The deepest entry added: a builder filled on one thread may be used on
  // another, whose stack is checked for it first.
  size_t depth = 0;
};

BuilderHandle& handle_of(PyObject* self) { return value_of<BuilderHandle>(self); }

// {"files": {key: text, ...}, "tools": [...]}: the dicts list their keys in
// ascending order, like every object the module returns; the tools stay in
// the order they were added.
PyObject* index_to_py(const CatalogIndex& index) {
  Ref file_dict = Ref::steal(file_map_to_py(index.files));
  if (!file_dict) return nullptr;
  Ref tools = Ref::steal(tool_entries_to_py(index.tools));
  if (!tools) return nullptr;
  Ref out = Ref::steal(PyDict_New());
  if (!out || PyDict_SetItemString(out.get(), "files", file_dict.get()) < 0 ||
      PyDict_SetItemString(out.get(), "tools", tools.get()) < 0)
    return nullptr;
  return out.release();
}

// The builder of `self` for one call: leased (shared or exclusive) before
// anything else happens, then checked against this thread's stack.
// get() is nullptr with an exception set when either is refused.
class BuilderAccess {
 public:
  BuilderAccess(PyObject* self, bool exclusive)
      : handle_(handle_of(self)), lease_(exclusive ? handle_.guard.exclusive() : handle_.guard.shared()) {}
  BuilderHandle* get() {
    if (!lease_) {
      raise(lease_.failure());
      return nullptr;
    }
    if (!value_depth_fits(handle_.depth)) return nullptr;
    return &handle_;
  }

 private:
  BuilderHandle& handle_;
  Result<AccessGuard::Lease> lease_;
};

// The counter and settings every method that builds takes once per call.
struct BuildSettings {
  PathConfig paths = path_snapshot();
  std::optional<tokens::TokenCounter> counter;
  bool load() { return ArgConverter<tokens::TokenCounter>::inject(counter); }
};

PyObject* construct(PyObject* type, const Args& a) {
  std::optional<bool> memory_only;
  std::optional<std::string> output_dir;
  if (!load_arg(a, 0, memory_only) || !load_arg(a, 1, output_dir)) return nullptr;
  if (!memory_only) memory_only = path_snapshot().builder_memory_only;
  return new_instance(type, std::make_unique<BuilderHandle>(
                                BuilderHandle{CatalogBuilder(*memory_only, std::move(output_dir)), AccessGuard()}));
}

PyObject* add_tool(PyObject* self, const Args& a) {
  BuilderAccess access(self, /*exclusive=*/true);
  // Adding discards the cached index, whose values this thread frees: the
  // stack check of the access covers that.
  BuilderHandle* h = access.get();
  if (!h) return nullptr;
  JsonValue entry;
  if (!load_arg(a, 0, entry)) return nullptr;
  h->depth = std::max(h->depth, nesting_depth(entry));
  h->builder.add_tool(std::move(entry));
  Py_RETURN_NONE;
}

PyObject* get_tool_info(PyObject* self, const Args& a) {
  BuilderAccess access(self, /*exclusive=*/false);
  BuilderHandle* h = access.get();
  if (!h) return nullptr;
  std::string server, tool;
  if (!load_arg(a, 0, server) || !load_arg(a, 1, tool)) return nullptr;
  const JsonValue* entry = h->builder.tool_info(server, tool);
  if (!entry) Py_RETURN_NONE;
  return value_to_py(*entry);
}

PyObject* build_index(PyObject* self, const Args&) {
  BuilderAccess access(self, /*exclusive=*/true);
  BuilderHandle* h = access.get();
  if (!h) return nullptr;
  BuildSettings settings;
  if (!settings.load()) return nullptr;
  return index_to_py(h->builder.index(settings.paths, *settings.counter));
}

PyObject* write_catalog(PyObject* self, const Args&) {
  BuilderAccess access(self, /*exclusive=*/true);
  BuilderHandle* h = access.get();
  if (!h) return nullptr;
  BuildSettings settings;
  if (!settings.load()) return nullptr;
  Status written = h->builder.write_catalog(settings.paths, *settings.counter);
  if (!written) return raise(written.failure());
  return index_to_py(h->builder.index(settings.paths, *settings.counter));
}

PyObject* to_catalog_dict(PyObject* self, const Args& a) {
  BuilderAccess access(self, /*exclusive=*/true);
  BuilderHandle* h = access.get();
  if (!h) return nullptr;
  std::optional<std::string> prefix;
  BuildSettings settings;
  if (!load_arg(a, 0, prefix) || !settings.load()) return nullptr;
  return ResultConverter<JsonValue>::to_py(
      h->builder.to_catalog_dict(prefix ? *prefix : settings.paths.catalog_prefix, settings.paths, *settings.counter));
}

PyObject* create_catalog_builder() {
  ClassShape shape = instance_class_shape<BuilderHandle>(kClassName, "");
  shape.constructor = constructor<&construct>(kClassName, {{"memory_only", "None"}, {"output_dir", "None"}});
  shape.methods = {
      method<&add_tool>("add_tool", {{"entry"}}),
      method<&get_tool_info>("get_tool_info", {{"server_name"}, {"tool_name"}}),
      method<&build_index>("build_index", {}),
      method<&write_catalog>("write_catalog", {}),
      method<&to_catalog_dict>("to_catalog_dict", {{"catalog_prefix", "None"}}),
  };
  return create_class(shape);
}

const Family kCatalogBuilder({}, {{kClassName, &create_catalog_builder}});

}  // namespace

}  // namespace velthorn::py
