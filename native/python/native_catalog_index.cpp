// The NativeCatalogIndex class: an immutable handle on a built catalog, so a
// large file map crosses the Python boundary once instead of at every call.
// Also the index argument shared by every function that takes an index.

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/catalog/index_read.hpp"
#include "core/settings/path_config.hpp"
#include "python/catalog_index_arg.hpp"
#include "python/memory_release.hpp"
#include "python/native_catalog_index.hpp"
#include "python/gc_pause.hpp"
#include "python/frame/args.hpp"
#include "python/frame/convert.hpp"
#include "python/frame/errors.hpp"
#include "python/frame/native_class.hpp"
#include "python/frame/ref.hpp"
#include "python/frame/registry.hpp"

namespace velthorn::py {

namespace {

constexpr const char* kClassName = "NativeCatalogIndex";

// The catalog dictionary lists last exported from a handle, with what they
// depend on besides the (immutable) index.
struct CachedCatalogDict {
  std::string prefix;
  PathConfig paths;
  std::shared_ptr<const CatalogDictFiles> files;

  bool matches(std::string_view other_prefix, const PathConfig& other) const {
    return files && prefix == other_prefix && paths.decomposed_prefix == other.decomposed_prefix &&
           paths.md_ext == other.md_ext && paths.json_ext == other.json_ext;
  }
};

struct NativeIndex {
  std::shared_ptr<const CatalogIndex> index;
  std::mutex cache_mutex;
  CachedCatalogDict cached;
};

std::unique_ptr<NativeIndex> make_native_index(std::shared_ptr<const CatalogIndex> index) {
  auto native = std::make_unique<NativeIndex>();
  native->index = std::move(index);
  return native;
}

// The class object, kept from its creation for the whole process.
PyObject* g_type = nullptr;

// What a converted tool entry roughly occupies as native values, for
// pacing the release of freed memory.
constexpr size_t kToolBytesGuess = 2048;

const CatalogIndex& index_of(PyObject* self) { return *value_of<NativeIndex>(self).index; }

PyObject* files_to_py(const CatalogIndex& index) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [key, text] : index.files) {
    Ref k = Ref::steal(utf8_to_py(key));
    if (!k) return nullptr;
    Ref v = Ref::steal(utf8_to_py(text));
    if (!v || PyDict_SetItem(dict.get(), k.get(), v.get()) < 0) return nullptr;
  }
  return dict.release();
}

PyObject* get_tools(PyObject* self, void*) {
  GcPause pause;
  return array_to_py(index_of(self).tools);
}
PyObject* get_files(PyObject* self, void*) { return files_to_py(index_of(self)); }

const Signature kFromParts{"from_parts", {{"tools"}, {"files"}}, kClassName, "$cls"};
PyObject* from_parts(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args a(kFromParts, args, nargs, kwnames);
  if (!a) return nullptr;
  JsonValue tools, files;
  if (!arg_json(a[0], "tools", tools) || !arg_json(a[1], "files", files)) return nullptr;
  JsonObject parts;
  parts.set("files", std::move(files));
  parts.set("tools", std::move(tools));
  auto index = std::make_shared<const CatalogIndex>(catalog_index_from_value(JsonValue(std::move(parts))));
  return new_instance(cls, make_native_index(std::move(index)));
}

const Signature kToolSchemaMetadata{"tool_schema_metadata", {}, kClassName, "$self"};
PyObject* tool_schema_metadata(PyObject* self, PyObject*) {
  GcPause pause;
  return value_to_py(velthorn::tool_schema_metadata(index_of(self)));
}

PyObject* create_native_catalog_index() {
  ClassShape shape = instance_class_shape<NativeIndex>(
      kClassName, "Native in-memory catalog index (avoids re-serializing large file maps across pipeline calls).");
  shape.methods.push_back(MethodBinding{&kFromParts, &from_parts, true});
  shape.methods.push_back(MethodBinding{&kToolSchemaMetadata, nullptr, false, &tool_schema_metadata});
  shape.properties.push_back(PropertyBinding{"tools", &get_tools});
  shape.properties.push_back(PropertyBinding{"files", &get_files});
  PyObject* type = create_class(shape);
  if (type && !g_type) {
    Py_INCREF(type);
    g_type = type;
  }
  return type;
}

const Family kNativeCatalogIndex({}, {{kClassName, &create_native_catalog_index}});

// Way 2: a `native_handle()` that yields a NativeCatalogIndex. Every
// failure on the way is discarded.
std::shared_ptr<const CatalogIndex> from_native_handle(PyObject* o) {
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
  return native_catalog_index_of(handle.get());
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

std::shared_ptr<const CatalogIndex> native_catalog_index_of(PyObject* o) {
  if (!g_type || Py_TYPE(o) != reinterpret_cast<PyTypeObject*>(g_type)) return nullptr;
  return value_of<NativeIndex>(o).index;
}

std::shared_ptr<const CatalogDictFiles> native_catalog_dict_files(PyObject* o, std::string_view prefix) {
  if (!g_type || Py_TYPE(o) != reinterpret_cast<PyTypeObject*>(g_type)) return nullptr;
  NativeIndex& native = value_of<NativeIndex>(o);
  PathConfig paths = path_snapshot();
  {
    std::lock_guard lock(native.cache_mutex);
    if (native.cached.matches(prefix, paths)) return native.cached.files;
  }
  // Computed outside the lock; a concurrent export may compute the same.
  auto files = std::make_shared<const CatalogDictFiles>(catalog_dict_files(*native.index, prefix, paths));
  std::lock_guard lock(native.cache_mutex);
  native.cached = CachedCatalogDict{std::string(prefix), std::move(paths), files};
  return files;
}

PyObject* new_native_catalog_index(std::shared_ptr<const CatalogIndex> index) {
  if (!g_type) return raise(PyExc_RuntimeError, "NativeCatalogIndex is not registered");
  return new_instance(g_type, make_native_index(std::move(index)));
}

bool catalog_index_from_py(PyObject* o, const char* param, std::shared_ptr<const CatalogIndex>& out) {
  if ((out = native_catalog_index_of(o))) return true;
  if ((out = from_native_handle(o))) return true;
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

PyObject* catalog_index_into_py(CatalogIndex&& index) {
  Ref tools = Ref::steal(PyList_New(static_cast<Py_ssize_t>(index.tools.size())));
  if (!tools) return nullptr;
  {
    GcPause pause;
    // One tool at a time, releasing each once converted.
    MemoryReleaser releaser;
    for (size_t i = 0; i < index.tools.size(); ++i) {
      PyObject* item = value_to_py(index.tools[i]);
      if (!item) return nullptr;
      PyList_SetItem(tools.get(), static_cast<Py_ssize_t>(i), item);
      index.tools[i] = JsonValue();
      releaser.freed(kToolBytesGuess);
    }
    index.tools = JsonArray();
    releaser.release_now();
  }
  return catalog_files_into_py(tools.release(), std::move(index.files));
}

PyObject* catalog_files_into_py(PyObject* tools_list, std::unordered_map<std::string, std::string>&& files_map) {
  Ref tools = Ref::steal(tools_list);
  GcPause pause;
  // A large catalog exists twice while it is converted: as native texts and
  // as strs. Each text is released as soon as its str exists, and the freed
  // memory is handed back to the system every few megabytes (freed blocks
  // amid live ones are otherwise kept by the allocator), so the peak stays
  // near one copy plus the part in flight.
  MemoryReleaser releaser;
  releaser.release_now();  // what the build freed along the way
  Ref files = Ref::steal(PyDict_New());
  if (!files) return nullptr;
  // In the order of the texts in memory, so that what is freed forms whole
  // free runs the new strs can fill or the releaser can hand back; the
  // whole node goes (key, text and node), leaving no live block behind.
  using FileIt = std::unordered_map<std::string, std::string>::iterator;
  std::vector<FileIt> order;
  order.reserve(files_map.size());
  for (auto it = files_map.begin(); it != files_map.end(); ++it) order.push_back(it);
  std::sort(order.begin(), order.end(), [](FileIt a, FileIt b) {
    return std::less<const char*>()(a->second.data(), b->second.data());
  });
  for (FileIt it : order) {
    auto node = files_map.extract(it);
    Ref k = Ref::steal(utf8_to_py(node.key()));
    if (!k) return nullptr;
    Ref v = Ref::steal(utf8_to_py(node.mapped()));
    if (!v || PyDict_SetItem(files.get(), k.get(), v.get()) < 0) return nullptr;
    releaser.freed(node.mapped().capacity() + node.key().capacity() + 64);
  }
  releaser.release_now();
  Ref dict = Ref::steal(PyDict_New());
  if (!dict || PyDict_SetItemString(dict.get(), "tools", tools.get()) < 0 ||
      PyDict_SetItemString(dict.get(), "files", files.get()) < 0)
    return nullptr;
  return dict.release();
}

}  // namespace velthorn::py
