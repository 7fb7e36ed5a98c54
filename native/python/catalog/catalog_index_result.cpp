#include "python/catalog/catalog_index_result.hpp"

#include <algorithm>
#include <functional>
#include <vector>

#include "python/support/gc_pause.hpp"
#include "python/support/memory_release.hpp"
#include "python/support/ref.hpp"

namespace velthorn::py {

namespace {

// What a converted tool entry roughly occupies as native values, for
// pacing the release of freed memory.
constexpr size_t kToolBytesGuess = 2048;

}  // namespace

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
