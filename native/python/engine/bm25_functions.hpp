// The engine's BM25 functions (see bm25_functions.cpp).
#pragma once

#include "python/support/python.hpp"
#include "python/support/signature.hpp"

namespace velthorn::py {

// bm25_index(groups, size, k1, b): a capsule holding the index of `size`
// entries, `groups` giving per entry kind [[positions], [[terms], ...]].
PyObject* engine_bm25_index(const Args& a);
// bm25_catalog_index(index, stop_words, stems, words, k1, b, store=None):
// (capsule, size) of the index over the entries of the catalog `index` (a
// NativeCatalogIndex), its words split natively; `stems(words)` gives the
// stems of a list of distinct words, `words(text)` the words of a text
// holding characters beyond ASCII. `store`, from bm25_term_store() and
// used with one analyzer only, keeps the terms of the entries indexed.
PyObject* engine_bm25_catalog_index(const Args& a);
// bm25_term_store(max_bytes=None): a capsule holding an empty store of
// entries' terms, which starts over when it holds more than `max_bytes`
// (None: 64 MiB).
PyObject* engine_bm25_term_store(const Args& a);
// bm25_scores(index, terms, out): writes the scores of the query's distinct
// `terms` into `out` (a C-contiguous float64 array of the index's size).
PyObject* engine_bm25_scores(const Args& a);

}  // namespace velthorn::py
