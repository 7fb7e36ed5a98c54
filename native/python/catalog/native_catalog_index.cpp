#include "python/catalog/native_catalog_index.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/catalog/index_read.hpp"
#include "core/json/nesting_budget.hpp"
#include "core/json/nesting_depth.hpp"
#include "core/json/parse.hpp"
#include "python/catalog/catalog_index_result.hpp"
#include "python/support/bind.hpp"
#include "python/support/file_map.hpp"
#include "python/support/gc_pause.hpp"
#include "python/support/gil.hpp"
#include "python/support/module_state.hpp"
#include "python/support/native_class.hpp"
#include "python/support/ref.hpp"

namespace velthorn::py {

namespace {

constexpr const char* kClassName = "NativeCatalogIndex";

// The catalog dictionary lists last exported from a handle, with what they
// depend on besides the (immutable) index.
// The lists hold file contents parsed on the thread that exported: they are
// reused only where the reader would accept as deep a text (a thread with a
// smaller stack parses again, and passes over the files too deep for it).
struct CachedCatalogDict {
  std::string prefix;
  PathConfig paths;
  int parse_depth = 0;
  std::shared_ptr<const CatalogDictFiles> files;

  bool matches(std::string_view other_prefix, const PathConfig& other, int other_depth) const {
    return files && prefix == other_prefix && paths == other && parse_depth <= other_depth;
  }
};

// A value derived from the index for one prefix and settings.
// Like the lists, it is reused only where the reader accepts as deep a text.
struct CachedDerived {
  const void* slot;
  std::string prefix;
  PathConfig paths;
  int parse_depth = 0;
  std::shared_ptr<const void> value;
};

struct NativeIndex {
  std::shared_ptr<const CatalogIndex> index;
  size_t tools_depth = 0;  // checked before the tools are used on a thread
  std::mutex cache_mutex;
  CachedCatalogDict cached;
  std::vector<CachedDerived> derived;
};

std::unique_ptr<NativeIndex> make_native_index(std::shared_ptr<const CatalogIndex> index) {
  auto native = std::make_unique<NativeIndex>();
  for (const JsonValue& tool : index->tools) native->tools_depth = std::max(native->tools_depth, nesting_depth(tool));
  native->index = std::move(index);
  return native;
}

int parse_depth_here() { return std::min(kMaxJsonDepth, nesting_budget()); }

PyObject* native_type() { return registered_class(kClassName); }

const CatalogIndex& index_of(PyObject* self) { return *value_of<NativeIndex>(self).index; }

PyObject* get_tools(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    if (!value_depth_fits(value_of<NativeIndex>(self).tools_depth)) return nullptr;
    GcPause pause;
    return tool_entries_to_py(index_of(self).tools);
  });
}
PyObject* get_files(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    // Texts made on first read are written from the tool entries.
    if (!value_depth_fits(value_of<NativeIndex>(self).tools_depth)) return nullptr;
    return file_map_to_py(index_of(self).files);
  });
}

PyObject* from_parts(PyObject* cls, const Args& a) {
  JsonValue tools, files;
  if (!load_arg(a, 0, tools) || !load_arg(a, 1, files)) return nullptr;
  JsonObject parts;
  parts.set("files", std::move(files));
  parts.set("tools", std::move(tools));
  auto index = std::make_shared<const CatalogIndex>(catalog_index_from_value(JsonValue(std::move(parts))));
  return new_instance(cls, make_native_index(std::move(index)));
}

PyObject* tool_schema_metadata(PyObject* self, const Args&) {
  return ResultConverter<JsonValue>::to_py(velthorn::tool_schema_metadata(index_of(self)));
}

PyObject* create_native_catalog_index() {
  ClassShape shape = instance_class_shape<NativeIndex>(
      kClassName, "Native in-memory catalog index (avoids re-serializing large file maps across pipeline calls).");
  shape.methods = {
      method<&from_parts>("from_parts", {{"tools"}, {"files"}}, MethodKind::Class),
      method<&tool_schema_metadata>("tool_schema_metadata", {}),
  };
  shape.properties = {{"tools", &get_tools}, {"files", &get_files}};
  return create_class(shape);
}

const Family kNativeCatalogIndex({}, {{kClassName, &create_native_catalog_index}});

}  // namespace

std::shared_ptr<const CatalogIndex> native_catalog_index_of(PyObject* o, size_t* tools_depth) {
  PyObject* type = native_type();
  if (!type || Py_TYPE(o) != reinterpret_cast<PyTypeObject*>(type)) return nullptr;
  if (tools_depth) *tools_depth = value_of<NativeIndex>(o).tools_depth;
  return value_of<NativeIndex>(o).index;
}

std::shared_ptr<const CatalogDictFiles> native_catalog_dict_files(PyObject* o, std::string_view prefix,
                                                                  const PathConfig& paths) {
  if (!native_catalog_index_of(o)) return nullptr;
  NativeIndex& native = value_of<NativeIndex>(o);
  const int depth = parse_depth_here();
  {
    std::lock_guard lock(native.cache_mutex);
    if (native.cached.matches(prefix, paths, depth)) return native.cached.files;
  }
  // Computed outside the lock; a concurrent export may compute the same.
  // Parsing every file takes a while: other threads run meanwhile.
  auto files = without_gil(
      [&] { return std::make_shared<const CatalogDictFiles>(catalog_dict_files(*native.index, prefix, paths)); });
  std::lock_guard lock(native.cache_mutex);
  native.cached = CachedCatalogDict{std::string(prefix), paths, depth, files};
  return files;
}

std::shared_ptr<const void> native_catalog_derived(PyObject* o, const void* slot, std::string_view prefix,
                                                   const PathConfig& paths, const DerivedMaker& make) {
  if (!native_catalog_index_of(o)) return nullptr;
  NativeIndex& native = value_of<NativeIndex>(o);
  // Checked first: reading the files may write texts from the tool entries.
  if (!value_depth_fits(native.tools_depth)) return nullptr;
  std::shared_ptr<const CatalogDictFiles> files = native_catalog_dict_files(o, prefix, paths);
  if (!files) return nullptr;
  const int depth = parse_depth_here();
  auto find = [&]() -> CachedDerived* {
    for (CachedDerived& d : native.derived)
      if (d.slot == slot) return &d;
    return nullptr;
  };
  {
    std::lock_guard lock(native.cache_mutex);
    if (CachedDerived* d = find(); d && d->prefix == prefix && d->paths == paths && d->parse_depth <= depth)
      return d->value;
  }
  // Made outside the lock; a concurrent first request may make the same.
  std::shared_ptr<const void> value = make(*native.index, files);
  std::lock_guard lock(native.cache_mutex);
  CachedDerived fresh{slot, std::string(prefix), paths, depth, value};
  if (CachedDerived* d = find())
    *d = std::move(fresh);
  else
    native.derived.push_back(std::move(fresh));
  return value;
}

bool native_catalog_fits(PyObject* handle) {
  size_t depth = 0;
  return !native_catalog_index_of(handle, &depth) || value_depth_fits(depth);
}

PyObject* new_native_catalog_index(std::shared_ptr<const CatalogIndex> index) {
  PyObject* type = native_type();
  if (!type) return raise(PyExc_RuntimeError, "NativeCatalogIndex is not registered");
  return new_instance(type, make_native_index(std::move(index)));
}

}  // namespace velthorn::py
