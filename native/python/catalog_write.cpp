// Writing a catalog index to a directory from Python.

#include <memory>
#include <optional>

#include "core/catalog_io/write_catalog.hpp"
#include "python/catalog_index_arg.hpp"
#include "python/frame/args.hpp"
#include "python/frame/errors.hpp"
#include "python/frame/registry.hpp"

namespace velthorn::py {

namespace {

const Signature kWriteCatalogIndex{"write_catalog_index", {{"index"}, {"output_dir", "None"}, {"prune", "None"}}};
PyObject* write_catalog_index(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args a(kWriteCatalogIndex, args, nargs, kwnames);
  if (!a) return nullptr;
  // Converted in the order output_dir, prune, index: a bad directory or
  // flag is reported before a large index is converted.
  std::optional<std::string> output_dir;
  if (a.given(1) && !arg_text(a[1], "output_dir", output_dir.emplace())) return nullptr;
  std::optional<bool> prune;
  if (a.given(2) && !arg_bool(a[2], "prune", prune.emplace())) return nullptr;
  std::shared_ptr<const CatalogIndex> index;
  if (!catalog_index_from_py(a[0], "index", index)) return nullptr;
  Status written = write_catalog_index_resolved(*index, output_dir, prune);
  if (!written) return raise(written.failure());
  Py_RETURN_NONE;
}

const Family kCatalogWrite({
    {&kWriteCatalogIndex, &write_catalog_index},
});

}  // namespace

}  // namespace velthorn::py
