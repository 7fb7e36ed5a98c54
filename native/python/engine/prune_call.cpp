// The engine's prune call: one request over a prepared catalog, its
// arguments converted first, the whole pruning run without the interpreter
// lock, only the result converted back.

#include "python/engine/prune_call.hpp"

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/prepared_catalog.hpp"
#include "python/catalog/catalog_index_arg.hpp"
#include "python/catalog/native_catalog_index.hpp"
#include "python/engine/sent_tools.hpp"
#include "python/policy/context_arg.hpp"
#include "python/support/convert.hpp"
#include "python/support/gil.hpp"
#include "python/support/ref.hpp"

namespace velthorn::py {

std::shared_ptr<engine::PreparedCatalog> prepared_catalog(PyObject* o, const char* param, const PathConfig& paths) {
  Ref handle = native_catalog_handle(o);
  if (!handle) {
    PyErr_Format(PyExc_TypeError, "%s must be a NativeCatalogIndex", param);
    return nullptr;
  }
  std::shared_ptr<const CatalogIndex> index = native_catalog_index_of(handle.get());
  static const char kSlot = 0;
  auto make = [&](const CatalogIndex&, const std::shared_ptr<const CatalogDictFiles>& files) -> std::shared_ptr<const void> {
    // Preparing walks every chunk: other threads run meanwhile.
    return without_gil([&] { return std::make_shared<engine::PreparedCatalog>(index, files, paths); });
  };
  std::shared_ptr<const void> kept = native_catalog_derived(handle.get(), &kSlot, paths.catalog_prefix, paths, make);
  // The prepared catalog keeps its plans behind its own lock.
  return std::const_pointer_cast<engine::PreparedCatalog>(std::static_pointer_cast<const engine::PreparedCatalog>(kept));
}

namespace {

// A contiguous buffer of `count` float64 values (a NumPy array, an
// array.array("d"), ...).
bool scores_from_py(PyObject* o, const char* param, size_t count, std::vector<double>& out) {
  Py_buffer view;
  if (PyObject_GetBuffer(o, &view, PyBUF_FORMAT | PyBUF_C_CONTIGUOUS) < 0) return false;
  const char* format = view.format ? view.format : "B";
  if ((format[0] == '<' || format[0] == '=' || format[0] == '@') && format[1]) ++format;
  bool fits = std::strcmp(format, "d") == 0 && view.itemsize == sizeof(double) &&
              static_cast<size_t>(view.len) == count * sizeof(double);
  if (fits) {
    out.resize(count);
    if (count) std::memcpy(out.data(), view.buf, count * sizeof(double));
  }
  PyBuffer_Release(&view);
  if (!fits) PyErr_Format(PyExc_ValueError, "%s must hold %zu float64 scores", param, count);
  return fits;
}

}  // namespace

// A warm prune of a small catalog takes a few microseconds, about what
// handing the interpreter lock to a waiting thread and getting it back
// costs: it keeps the lock. From this size on (about 80 tools) the prune
// runs long enough, and cold work far longer, for other threads to gain.
// Below it the work kept under the lock grows with the tools sent, as
// handing them out as Python objects (which must hold it) does.
constexpr size_t kReleaseFromEntries = 256;

PyObject* engine_prune(const Args& a) {
  const PathConfig paths = path_snapshot();
  const RuntimeConfig runtime = runtime_snapshot();
  std::shared_ptr<engine::PreparedCatalog> catalog = prepared_catalog(a[0], a.param(0).name, paths);
  if (!catalog) return nullptr;
  std::vector<double> scores;
  policy::PolicyContext context;
  uint64_t max_tools = 0;
  double threshold = 0.0;
  std::string stage;
  bool selection = false;
  if (!scores_from_py(a[1], a.param(1).name, catalog->entry_count(), scores) || !load_arg(a, 2, context) ||
      !load_arg(a, 3, max_tools) || !load_arg(a, 4, threshold) || !load_arg(a, 5, stage) ||
      !load_arg(a, 6, selection))
    return nullptr;
  SentRequest sent;
  if (a.given(7) && !sent_request_from_py(a[7], a.param(7).name, sent)) return nullptr;
  JsonValue recomposed_from;
  std::vector<engine::RecomposedToolRef> tools;
  std::optional<SentTools> restored;
  without_gil_if(catalog->entry_count() >= kReleaseFromEntries, [&] {
    tools = engine::prune_prepared(*catalog, context, scores, max_tools, threshold, stage, runtime,
                                   selection ? &recomposed_from : nullptr);
    if (sent.forms && !selection) restored.emplace(sent, tools);
  });
  if (selection) return ResultConverter<JsonValue>::to_py(std::move(recomposed_from));
  if (restored) return restored->to_py();
  Ref out = Ref::steal(PyList_New(static_cast<Py_ssize_t>(tools.size())));
  for (size_t i = 0; out && i < tools.size(); ++i) {
    PyObject* tool = value_to_py(tools[i]->tool);
    if (tool == nullptr) return nullptr;
    PyList_SetItem(out.get(), static_cast<Py_ssize_t>(i), tool);
  }
  return out.release();
}

PyObject* engine_scored_positions(const Args& a) {
  const PathConfig paths = path_snapshot();
  std::shared_ptr<engine::PreparedCatalog> catalog = prepared_catalog(a[0], a.param(0).name, paths);
  policy::PolicyContext context;
  if (!catalog || !load_arg(a, 1, context)) return nullptr;
  std::shared_ptr<const engine::ContextPlan> plan = without_gil([&] { return catalog->plan(context); });
  std::vector<uint64_t> positions;
  for (const auto* part : {&plan->json_positions, &plan->md_positions, &plan->whole_positions})
    positions.insert(positions.end(), part->begin(), part->end());
  return ResultConverter<std::vector<uint64_t>>::to_py(std::move(positions));
}

PyObject* engine_chunk_tools(const Args& a) {
  const PathConfig paths = path_snapshot();
  std::shared_ptr<engine::PreparedCatalog> catalog = prepared_catalog(a[0], a.param(0).name, paths);
  if (!catalog) return nullptr;
  Ref tools = Ref::steal(ResultConverter<std::vector<std::string>>::to_py(catalog->chunk_tools()));
  Ref roots = tools ? Ref::steal(PyList_New(static_cast<Py_ssize_t>(catalog->chunk_roots().size()))) : Ref();
  if (!roots) return nullptr;
  for (size_t i = 0; i < catalog->chunk_roots().size(); ++i)
    PyList_SetItem(roots.get(), static_cast<Py_ssize_t>(i), PyBool_FromLong(catalog->chunk_roots()[i]));
  return PyTuple_Pack(2, tools.get(), roots.get());
}

}  // namespace velthorn::py
