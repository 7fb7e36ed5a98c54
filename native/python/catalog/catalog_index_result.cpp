/*
 * Builds the Python dict {"tools": list, "files": dict} for a catalog index. catalog_index_into_py
 * converts the tools one at a time into a preallocated list and frees each native entry as it
 * goes. It then passes the list to catalog_files_into_py, which adds the consumed file map.
 * tool_entries_to_py builds the same kind of list but leaves its input untouched.
 */
#include "python/catalog/catalog_index_result.hpp"

#include "python/support/convert.hpp"
#include "python/support/file_map.hpp"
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
  // The list is sized up front and each slot is filled by index; on an early return the Ref drops
  // the list together with the items already placed in it.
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
      // The native entry is freed as soon as its Python copy exists, and the releaser is credited
      // a rough 2048 bytes for each tool.
      index.tools.release(i);
      releaser.freed(kToolBytesGuess);
    }
    // Reassigning drops the emptied container, and release_now hands the remaining freed memory
    // back before the files are converted.
    index.tools = ToolEntries();
    releaser.release_now();
  }
  return catalog_files_into_py(tools.release(), std::move(index.files));
}

PyObject* tool_entries_to_py(const ToolEntries& tools) {
  GcPause pause;
  JsonToPy convert;
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(tools.size())));
  if (!list) return nullptr;
  for (size_t i = 0; i < tools.size(); ++i) {
    PyObject* item = convert.convert(tools[i]);
    if (!item) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);  // steals item
  }
  return list.release();
}

PyObject* catalog_files_into_py(PyObject* tools_list, CatalogFiles&& files_map) {
  // The list is taken into a Ref first, so it is released even when the file map conversion or the
  // dict insertion fails.
  Ref tools = Ref::steal(tools_list);
  Ref files = Ref::steal(file_map_into_py(std::move(files_map)));
  if (!files) return nullptr;
  Ref dict = Ref::steal(PyDict_New());
  if (!dict || PyDict_SetItemString(dict.get(), "tools", tools.get()) < 0 ||
      PyDict_SetItemString(dict.get(), "files", files.get()) < 0)
    return nullptr;
  return dict.release();
}

}  // namespace velthorn::py
