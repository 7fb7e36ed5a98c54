// A tool sent again and again is converted and looked up by its content
// only the first time: the caller keeps the part built of it (a capsule)
// and hands it back with the tool, which is then not read at all.

#include "python/engine/catalog_parts.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/request_catalog.hpp"
#include "python/catalog/native_catalog_index.hpp"
#include "python/engine/lost_files_result.hpp"
#include "python/engine/setting_arg.hpp"
#include "python/support/args.hpp"
#include "python/support/converters.hpp"
#include "python/support/gil.hpp"
#include "python/support/ref.hpp"

namespace velthorn::py {

namespace {

constexpr const char* kPartName = "velthorn._engine.ToolPart";

using KeptPart = std::shared_ptr<const engine::KeptToolPart>;

void free_part(PyObject* capsule) { delete static_cast<KeptPart*>(PyCapsule_GetPointer(capsule, kPartName)); }

PyObject* part_to_py(KeptPart part) {
  if (!part) return Py_NewRef(Py_None);
  auto* held = new KeptPart(std::move(part));
  PyObject* capsule = PyCapsule_New(held, kPartName, &free_part);
  if (!capsule) delete held;
  return capsule;
}

// The tools and their kept parts, read with the interpreter lock held: a
// tool is converted only when no part made under `settings` comes with it.
bool request_tools(PyObject* tools, PyObject* parts, const std::string& settings,
                   std::vector<engine::RequestTool>& out) {
  if (!PyList_Check(tools) || !PyList_Check(parts)) {
    PyErr_SetString(PyExc_TypeError, "tools and parts must be lists");
    return false;
  }
  // Tuples of the items: the lists may change while tools are converted.
  Ref tool_items = Ref::steal(PySequence_Tuple(tools));
  Ref part_items = tool_items ? Ref::steal(PySequence_Tuple(parts)) : Ref();
  if (!part_items) return false;
  const Py_ssize_t count = PyTuple_Size(tool_items.get());
  if (PyTuple_Size(part_items.get()) != count) {
    PyErr_SetString(PyExc_ValueError, "parts must hold one item per tool");
    return false;
  }
  out.reserve(static_cast<size_t>(count));
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* part = PyTuple_GetItem(part_items.get(), i);
    engine::RequestTool& tool = out.emplace_back();
    if (part != Py_None) {
      auto* kept = static_cast<KeptPart*>(PyCapsule_GetPointer(part, kPartName));
      if (!kept) return false;
      if ((*kept)->settings == settings) {
        tool.kept = *kept;
        continue;
      }
    }
    if (!arg_json(PyTuple_GetItem(tool_items.get(), i), "tools", tool.tool)) return false;
  }
  return true;
}

}  // namespace

PyObject* engine_build_catalog_parts(const Args& a) {
  std::optional<engine::SettingCounter> counter;
  if (!setting_counter_from_py(a[1], a.param(1).name, counter)) return nullptr;
  const PathConfig paths = path_snapshot();
  std::vector<engine::RequestTool> tools;
  if (!request_tools(a[0], a[2], engine::part_settings(paths, *counter), tools)) return nullptr;
  engine::PartsCatalog built =
      without_gil([&] { return engine::build_request_catalog_parts(std::move(tools), paths, *counter); });
  Ref handle = Ref::steal(new_native_catalog_index(std::move(built.catalog.index)));
  Ref lost = handle ? Ref::steal(ResultConverter<LostFiles>::to_py(built.catalog.lost)) : Ref();
  Ref parts = lost ? Ref::steal(PyList_New(static_cast<Py_ssize_t>(built.parts.size()))) : Ref();
  if (!parts) return nullptr;
  for (size_t i = 0; i < built.parts.size(); ++i) {
    PyObject* part = part_to_py(std::move(built.parts[i]));
    if (!part) return nullptr;
    PyList_SetItem(parts.get(), static_cast<Py_ssize_t>(i), part);  // steals `part`
  }
  return PyTuple_Pack(3, handle.get(), lost.get(), parts.get());
}

}  // namespace velthorn::py
