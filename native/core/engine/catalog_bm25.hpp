// The default selector's BM25 index over a prepared catalog's scored
// entries, built from the entries the catalog holds, without handing them
// to the caller: each entry's words are split natively, each distinct new
// word is stemmed once (by the caller's stemmer), and the index is built
// over the stems. The terms of entries whose text the analyzer's store
// holds from earlier catalogs are taken from it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/engine/bm25.hpp"
#include "core/engine/entry_terms.hpp"
#include "core/engine/prepared_catalog.hpp"

namespace velthorn::engine {

struct WordAnalyzer {
  std::unordered_set<std::string> stop_words;
  // Writes the stem of each of `words` (distinct) to `stems`, in order;
  // false when stemming failed.
  std::function<bool(const std::vector<std::string>& words, std::vector<std::string>& stems)> stems;
  // Writes the words of a text holding characters beyond ASCII to `words`;
  // false when that failed.
  std::function<bool(const std::string& text, std::vector<std::string>& words)> words;
};

// nullptr when one of the analyzer's steps failed. `store` (the analyzer's
// own; none: every entry is split and stemmed) keeps the terms of the
// entries worked out here.
std::unique_ptr<Bm25Index> catalog_bm25_index(const PreparedCatalog& catalog, const WordAnalyzer& analyzer,
                                              double k1, double b, EntryTermStore* store = nullptr);

}  // namespace velthorn::engine
