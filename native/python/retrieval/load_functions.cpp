// Catalog loading and the DecomposedCatalog class from Python.

#include <memory>
#include <string>

#include "core/retrieval/catalog_load.hpp"
#include "core/retrieval/decomposed_catalog.hpp"
#include "python/catalog/catalog_index_arg.hpp"
#include "python/support/bind.hpp"
#include "python/support/native_class.hpp"

namespace velthorn::py {

namespace {

constexpr const char* kClassName = "DecomposedCatalog";

PyObject* from_catalog_dict(PyObject* cls, const Args& a) {
  JsonValue data;
  if (!load_arg(a, 0, data)) return nullptr;
  return new_instance(cls, std::make_unique<DecomposedCatalog>(DecomposedCatalog::from_catalog_dict(data)));
}

PyObject* from_catalog_index(PyObject* cls, const Args& a) {
  std::shared_ptr<const CatalogIndex> index;
  if (!catalog_index_from_py(a[0], a.param(0).name, index)) return nullptr;
  auto catalog = DecomposedCatalog::from_catalog_index(*index, path_snapshot());
  return new_instance(cls, std::make_unique<DecomposedCatalog>(std::move(catalog)));
}

PyObject* has_json(PyObject* self, const Args& a) {
  std::string key;
  if (!load_arg(a, 0, key)) return nullptr;
  return PyBool_FromLong(find_file(value_of<DecomposedCatalog>(self).files, key) != nullptr);
}

PyObject* get_json(PyObject* self, const Args& a) {
  std::string key;
  if (!load_arg(a, 0, key)) return nullptr;
  const JsonValue* chunk = find_file(value_of<DecomposedCatalog>(self).files, key);
  if (!chunk) Py_RETURN_NONE;
  return ResultConverter<JsonValue>::to_py(*chunk);
}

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

const Family kLoading({bind<&load_catalog_from_dir, Lock::Released>("load_catalog", {{"dir_path"}})},
                      {{kClassName, &create_decomposed_catalog}});

}  // namespace

}  // namespace velthorn::py
