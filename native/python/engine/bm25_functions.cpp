// The engine's BM25 index: built once per catalog, from the entries' terms
// or from a prepared catalog's own entries, and held by Python as a
// capsule; scoring a query writes into a float64 array the caller owns,
// without the interpreter lock.

#include "python/engine/bm25_functions.hpp"

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/bm25.hpp"
#include "core/engine/catalog_bm25.hpp"
#include "python/engine/prune_call.hpp"
#include "python/support/converters.hpp"
#include "python/support/gil.hpp"
#include "python/support/ref.hpp"

namespace velthorn::py {

namespace {

constexpr const char* kCapsuleName = "velthorn._engine.Bm25Index";
constexpr const char* kStoreName = "velthorn._engine.EntryTermStore";

void free_index(PyObject* capsule) {
  delete static_cast<engine::Bm25Index*>(PyCapsule_GetPointer(capsule, kCapsuleName));
}

void free_store(PyObject* capsule) {
  delete static_cast<engine::EntryTermStore*>(PyCapsule_GetPointer(capsule, kStoreName));
}

// [[positions], [[term, ...], ...]] per kind, as JSON.
bool groups_from_json(const JsonValue& value, std::vector<engine::Bm25Index::Group>& out) {
  const JsonArray* groups = value.if_array();
  if (!groups) return false;
  for (const JsonValue& group : *groups) {
    const JsonArray* pair = group.if_array();
    if (!pair || pair->size() != 2 || !(*pair)[0].if_array() || !(*pair)[1].if_array()) return false;
    const JsonArray& positions = *(*pair)[0].if_array();
    const JsonArray& docs = *(*pair)[1].if_array();
    if (positions.size() != docs.size()) return false;
    engine::Bm25Index::Group made;
    for (const JsonValue& position : positions) {
      if (!position.is_uint()) return false;
      made.positions.push_back(static_cast<size_t>(position.as_uint()));
    }
    for (const JsonValue& doc : docs) {
      const JsonArray* terms = doc.if_array();
      if (!terms) return false;
      std::vector<std::string>& kept = made.docs.emplace_back();
      for (const JsonValue& term : *terms) {
        const std::string* text = term.if_string();
        if (!text) return false;
        kept.push_back(*text);
      }
    }
    out.push_back(std::move(made));
  }
  return true;
}

PyObject* index_capsule(std::unique_ptr<engine::Bm25Index> index) {
  PyObject* capsule = PyCapsule_New(index.get(), kCapsuleName, &free_index);
  if (capsule) index.release();
  return capsule;
}

// `fn(argument)` as a list of str, into `out`; false with an exception set
// when the call fails or gives anything else.
bool call_for_texts(PyObject* fn, PyObject* argument, const char* what, std::vector<std::string>& out) {
  if (!argument) return false;
  Ref result = Ref::steal(PyObject_CallFunctionObjArgs(fn, argument, nullptr));
  Py_DECREF(argument);
  return result && arg_text_list(result.get(), what, out);
}

}  // namespace

PyObject* engine_bm25_catalog_index(const Args& a) {
  const PathConfig paths = path_snapshot();
  std::shared_ptr<engine::PreparedCatalog> catalog = prepared_catalog(a[0], a.param(0).name, paths);
  if (!catalog) return nullptr;
  std::vector<std::string> stop_words;
  double k1 = 0.0, b = 0.0;
  if (!load_arg(a, 1, stop_words) || !load_arg(a, 4, k1) || !load_arg(a, 5, b)) return nullptr;
  // The capsule stays referenced by the call's arguments while the index
  // is built without the interpreter lock.
  engine::EntryTermStore* store = nullptr;
  if (a.given(6) && a[6] != Py_None) {
    store = static_cast<engine::EntryTermStore*>(PyCapsule_GetPointer(a[6], kStoreName));
    if (!store) return nullptr;
  }
  PyObject* stem = a[2];
  PyObject* split = a[3];
  for (PyObject* fn : {stem, split})
    if (!PyCallable_Check(fn)) {
      PyErr_SetString(PyExc_TypeError, "stems and words must be callable");
      return nullptr;
    }
  std::unique_ptr<engine::Bm25Index> index;
  {
    // The words are split and the index built without the interpreter
    // lock; it is taken back only to call the analyzer's two steps.
    GilRelease released;
    engine::WordAnalyzer analyzer{{stop_words.begin(), stop_words.end()}, {}, {}};
    analyzer.stems = [&](const std::vector<std::string>& words, std::vector<std::string>& stems) {
      GilRelease::Retake held(released);
      return call_for_texts(stem, ResultConverter<std::vector<std::string>>::to_py(words), "stems", stems);
    };
    analyzer.words = [&](const std::string& text, std::vector<std::string>& words) {
      GilRelease::Retake held(released);
      return call_for_texts(split, utf8_to_py(text), "words", words);
    };
    index = engine::catalog_bm25_index(*catalog, analyzer, k1, b, store);
  }
  if (!index) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "stems gave a stem per word");
    return nullptr;
  }
  const size_t size = index->size();
  Ref capsule = Ref::steal(index_capsule(std::move(index)));
  Ref count = capsule ? Ref::steal(PyLong_FromSize_t(size)) : Ref();
  return count ? PyTuple_Pack(2, capsule.get(), count.get()) : nullptr;
}

PyObject* engine_bm25_term_store(const Args& a) {
  uint64_t max_bytes = engine::EntryTermStore::kDefaultMaxBytes;
  if (a.given(0) && a[0] != Py_None && !load_arg(a, 0, max_bytes)) return nullptr;
  auto store = std::make_unique<engine::EntryTermStore>(static_cast<size_t>(max_bytes));
  PyObject* capsule = PyCapsule_New(store.get(), kStoreName, &free_store);
  if (capsule) store.release();
  return capsule;
}

PyObject* engine_bm25_index(const Args& a) {
  JsonValue groups_value;
  uint64_t size = 0;
  double k1 = 0.0, b = 0.0;
  if (!load_arg(a, 0, groups_value) || !load_arg(a, 1, size) || !load_arg(a, 2, k1) || !load_arg(a, 3, b))
    return nullptr;
  std::vector<engine::Bm25Index::Group> groups;
  if (!groups_from_json(groups_value, groups)) {
    PyErr_SetString(PyExc_TypeError, "groups must be [[positions], [[terms], ...]] per entry kind");
    return nullptr;
  }
  return index_capsule(
      without_gil([&] { return std::make_unique<engine::Bm25Index>(std::move(groups), size, k1, b); }));
}

PyObject* engine_bm25_scores(const Args& a) {
  auto* index = static_cast<const engine::Bm25Index*>(PyCapsule_GetPointer(a[0], kCapsuleName));
  if (!index) return nullptr;
  std::vector<std::string> terms;
  if (!load_arg(a, 1, terms)) return nullptr;
  Py_buffer view;
  if (PyObject_GetBuffer(a[2], &view, PyBUF_WRITABLE | PyBUF_FORMAT | PyBUF_C_CONTIGUOUS) < 0) return nullptr;
  const char* format = view.format ? view.format : "B";
  if ((format[0] == '<' || format[0] == '=' || format[0] == '@') && format[1]) ++format;
  const bool fits = std::strcmp(format, "d") == 0 && view.itemsize == sizeof(double) &&
                    static_cast<size_t>(view.len) == index->size() * sizeof(double);
  // Scoring takes about 1.5 ns an entry: a few microseconds for a catalog
  // of hundreds of tools, less than a handoff of the interpreter lock
  // costs; from this size on other threads gain from running meanwhile.
  constexpr size_t kReleaseFromEntries = 16384;
  if (fits)
    without_gil_if(index->size() >= kReleaseFromEntries,
                   [&] { index->score(terms, static_cast<double*>(view.buf)); });
  PyBuffer_Release(&view);
  if (!fits) {
    PyErr_Format(PyExc_ValueError, "out must be a writable array of %zu float64 values", index->size());
    return nullptr;
  }
  Py_RETURN_NONE;
}

}  // namespace velthorn::py
