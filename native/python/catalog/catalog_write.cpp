// Writing a catalog index to a directory from Python.

#include <memory>
#include <optional>

#include "core/catalog_io/write_catalog.hpp"
#include "python/catalog/catalog_index_arg.hpp"
#include "python/support/bind.hpp"

namespace velthorn::py {

namespace {

PyObject* write_catalog_index(const Args& a) {
  // Converted in the order output_dir, prune, index: a bad directory or
  // flag is reported before a large index is converted.
  std::optional<std::string> output_dir;
  std::optional<bool> prune;
  std::shared_ptr<const CatalogIndex> index;
  if (!load_arg(a, 1, output_dir) || !load_arg(a, 2, prune) || !catalog_index_from_py(a[0], "index", index))
    return nullptr;
  return ResultConverter<Status>::to_py(write_catalog_index_resolved(*index, output_dir, prune, path_snapshot()));
}

const Family kCatalogWrite({
    custom<&write_catalog_index>("write_catalog_index", {{"index"}, {"output_dir", "None"}, {"prune", "None"}}),
});

}  // namespace

}  // namespace velthorn::py
