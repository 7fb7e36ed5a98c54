// Catalog loading and the DecomposedCatalog class from Python.

#include <memory>
#include <span>
#include <string>

#include "core/retrieval/catalog_load.hpp"
#include "core/retrieval/decomposed_catalog.hpp"
#include "python/catalog/catalog_index_arg.hpp"
#include "python/support/bind.hpp"
#include "python/support/gc_pause.hpp"
#include "python/support/gil.hpp"
#include "python/support/native_class.hpp"
#include "python/support/ref.hpp"

namespace velthorn::py {

namespace {

// The class registered in kLoading and the shape built in create_decomposed_catalog both use this
// name, so the two stay matched.
constexpr const char* kClassName = "DecomposedCatalog";

// Each run of entries becomes Python objects as soon as it is read, so that
// building them (which needs the interpreter lock) overlaps reading and
// parsing the files after it (which do not).
PyObject* load_catalog(const Args& a) {
  std::string dir_path;
  if (!load_arg(a, 0, dir_path)) return nullptr;
  // Path settings are read once, while the lock is still held, and passed to the loader.
  const PathConfig paths = path_snapshot();
  // Markdown entries and JSON entries are collected in two separate lists that become the "md" and
  // "json" members of the result.
  Ref json = Ref::steal(PyList_New(0)), md = Ref::steal(PyList_New(0));
  if (!json || !md) return nullptr;
  JsonToPy to_py;
  // converted turns false at the first failed conversion, append or clear. From then on the run
  // callback returns false at once, for this run and for every later one.
  bool converted = true;
  Status loaded = ok_status();
  {
    // Reading and parsing the files runs without the interpreter lock. Each callback takes the
    // lock back only while it touches Python objects.
    GilRelease unlocked;
    loaded = load_catalog_entries(
        dir_path, paths,
        [&](std::span<const LoadedEntry> run) {
          GilRelease::Retake locked(unlocked);
          if (!converted) return false;
          // Collection stays paused while a whole run of new objects is built.
          GcPause pause;
          for (const LoadedEntry& file : run) {
            Ref item = Ref::steal(to_py.convert(*file.entry));
            // The markdown flag of an entry picks the target list: markdown entries go to md, all
            // other entries go to json.
            converted = item && PyList_Append((file.markdown ? md : json).get(), item.get()) == 0;
            if (!converted) return false;
          }
          return true;
        },
        [&] {
          // The catalog was replaced while it was read: start afresh.
          GilRelease::Retake locked(unlocked);
          // Setting each list's full slice to nullptr empties it, which drops every entry made
          // from the replaced catalog. A failed clear also counts as a failed conversion.
          converted = PyList_SetSlice(json.get(), 0, PyList_Size(json.get()), nullptr) == 0 &&
                      PyList_SetSlice(md.get(), 0, PyList_Size(md.get()), nullptr) == 0;
        });
  }
  // A conversion failure is checked before the loader's status, because its Python error is
  // already set.
  if (!converted) return nullptr;
  if (!loaded) return raise(loaded.failure());
  GcPause pause;  // a collection now would go over every entry just made
  Ref out = Ref::steal(PyDict_New());
  if (!out || PyDict_SetItemString(out.get(), "json", json.get()) < 0 ||
      PyDict_SetItemString(out.get(), "md", md.get()) < 0)
    return nullptr;
  // The result is a dict of the form {"json": [...], "md": [...]}.
  return out.release();
}

// This is a class method. data is converted as JSON, and the new instance owns the
// DecomposedCatalog built from it.
PyObject* from_catalog_dict(PyObject* cls, const Args& a) {
  JsonValue data;
  if (!load_arg(a, 0, data)) return nullptr;
  return new_instance(cls, std::make_unique<DecomposedCatalog>(DecomposedCatalog::from_catalog_dict(data)));
}

// The index comes from catalog_index_from_py, and the catalog is built against the current path
// settings.
PyObject* from_catalog_index(PyObject* cls, const Args& a) {
  std::shared_ptr<const CatalogIndex> index;
  if (!catalog_index_from_py(a[0], a.param(0).name, index)) return nullptr;
  auto catalog = DecomposedCatalog::from_catalog_index(*index, path_snapshot());
  return new_instance(cls, std::make_unique<DecomposedCatalog>(std::move(catalog)));
}

// Returns True only when find_file finds the key among the catalog's files.
PyObject* has_json(PyObject* self, const Args& a) {
  std::string key;
  if (!load_arg(a, 0, key)) return nullptr;
  return PyBool_FromLong(find_file(value_of<DecomposedCatalog>(self).files, key) != nullptr);
}

PyObject* get_json(PyObject* self, const Args& a) {
  std::string key;
  if (!load_arg(a, 0, key)) return nullptr;
  const JsonValue* chunk = find_file(value_of<DecomposedCatalog>(self).files, key);
  // A missing key gives None rather than an error.
  if (!chunk) Py_RETURN_NONE;
  return ResultConverter<JsonValue>::to_py(*chunk);
}

// from_catalog_dict and from_catalog_index are class methods that build instances, while has_json
// and get_json read an instance's files.
PyObject* create_decomposed_catalog() {
  ClassShape shape = instance_class_shape<DecomposedCatalog>(
      kClassName, "In-memory decomposed catalog JSON, backed by the native DecomposedCatalog.");
  shape.methods = {
      method<&from_catalog_dict>("from_catalog_dict", {{"data"}}, MethodKind::Class),
      method<&from_catalog_index>("from_catalog_index", {{"index"}}, MethodKind::Class),
      method<&has_json>("has_json", {{"key"}}),
      method<&get_json>("get_json", {{"key"}}),
  };
  return create_class(shape);
}

const Family kLoading({custom<&load_catalog>("load_catalog", {{"dir_path"}})},
                      {{kClassName, &create_decomposed_catalog}});

}  // namespace

}  // namespace velthorn::py
