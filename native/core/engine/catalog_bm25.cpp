#include "core/engine/catalog_bm25.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/engine/entry_words.hpp"

namespace velthorn::engine {

namespace {

// A scored entry: its text, its kind, and the numbers of its terms in the
// generation the index is built with.
struct IndexedEntry {
  std::string text;
  EntryKind kind;
  const std::vector<uint32_t>* terms = nullptr;
};

// The entries in the order they are scored: the decomposed JSON chunks, the
// enum values, the tools.
std::vector<IndexedEntry> scored_entries(const PreparedCatalog& catalog) {
  std::vector<IndexedEntry> out;
  out.reserve(catalog.entry_count());
  auto add = [&](const JsonValue& entry, bool root) {
    const EntryKind kind = entry_kind(entry);
    out.push_back({entry_text(entry, kind, root), kind});
  };
  const JsonArray& json = catalog.files().json;
  for (size_t i = 0; i < json.size(); ++i) add(json[i], catalog.chunk_roots()[i]);
  for (const JsonValue& entry : catalog.files().md) add(entry, false);
  for (const JsonValue& entry : catalog.index().tools) add(entry, false);
  return out;
}

// Splits and stems the texts of `entries[missing]`, keeps their terms in
// `generation` and points the entries at them; false when the analyzer
// failed (nothing is kept then).
bool work_out_terms(std::vector<IndexedEntry>& entries, const std::vector<size_t>& missing,
                    const WordAnalyzer& analyzer, EntryTermStore::Generation& generation) {
  // Each distinct word of the new texts, numbered in order of appearance;
  // stop words are told apart once each.
  constexpr uint32_t kStop = UINT32_MAX;
  std::unordered_map<std::string, uint32_t> word_ids;
  std::vector<std::string> distinct;
  std::vector<std::vector<uint32_t>> numbers(missing.size());
  std::vector<std::string> words;
  for (size_t k = 0; k < missing.size(); ++k) {
    const std::string& text = entries[missing[k]].text;
    words.clear();
    if (!split_ascii_words(text, words) && !analyzer.words(text, words)) return false;
    numbers[k].reserve(words.size());
    for (std::string& word : words) {
      auto [found, added] = word_ids.try_emplace(std::move(word), static_cast<uint32_t>(distinct.size()));
      if (added) {
        if (analyzer.stop_words.count(found->first)) {
          found->second = kStop;
        } else {
          distinct.push_back(found->first);
        }
      }
      if (found->second != kStop) numbers[k].push_back(found->second);
    }
  }
  std::vector<std::string> stems;
  if (!analyzer.stems(distinct, stems) || stems.size() != distinct.size()) return false;

  std::lock_guard lock(generation.mutex);
  // Words that stem alike become one term.
  std::vector<uint32_t> term_of_word(stems.size());
  for (size_t w = 0; w < stems.size(); ++w) {
    auto [found, added] =
        generation.term_ids.try_emplace(std::move(stems[w]), static_cast<uint32_t>(generation.terms.size()));
    if (added) {
      generation.terms.push_back(&found->first);
      generation.bytes += found->first.size() + 64;
    }
    term_of_word[w] = found->second;
  }
  for (size_t k = 0; k < missing.size(); ++k) {
    IndexedEntry& entry = entries[missing[k]];
    // The terms in order of their numbers: each term's occurrences side by
    // side, as the index counts them (the order of a document's terms does
    // not change its scores).
    for (uint32_t& number : numbers[k]) number = term_of_word[number];
    std::sort(numbers[k].begin(), numbers[k].end());
    const size_t bytes = entry.text.size() + 4 * numbers[k].size() + 96;
    // The text is moved only when it is kept anew; every entry has its own.
    auto [kept, added] = generation.entries.try_emplace(std::move(entry.text), std::move(numbers[k]));
    if (added) generation.bytes += bytes;
    entry.terms = &kept->second;
  }
  return true;
}

}  // namespace

std::unique_ptr<Bm25Index> catalog_bm25_index(const PreparedCatalog& catalog, const WordAnalyzer& analyzer,
                                              double k1, double b, EntryTermStore* store) {
  EntryTermStore own;
  std::shared_ptr<EntryTermStore::Generation> generation = (store ? *store : own).generation();
  std::vector<IndexedEntry> entries = scored_entries(catalog);
  std::vector<size_t> missing;
  {
    std::lock_guard lock(generation->mutex);
    for (size_t i = 0; i < entries.size(); ++i) {
      auto found = generation->entries.find(entries[i].text);
      if (found == generation->entries.end()) {
        missing.push_back(i);
      } else {
        entries[i].terms = &found->second;
      }
    }
  }
  if (!missing.empty() && !work_out_terms(entries, missing, analyzer, *generation)) return nullptr;

  // The catalog's terms, numbered in order of first appearance; the
  // numbering keeps each document's occurrences of a term side by side.
  std::vector<Bm25Index::TermGroup> groups(3);  // by EntryKind
  for (Bm25Index::TermGroup& group : groups) group.grouped = true;
  std::vector<std::string> terms;
  {
    std::lock_guard lock(generation->mutex);
    std::vector<uint32_t> number(generation->terms.size(), UINT32_MAX);
    for (size_t position = 0; position < entries.size(); ++position) {
      const IndexedEntry& entry = entries[position];
      Bm25Index::TermGroup& group = groups[static_cast<size_t>(entry.kind)];
      group.positions.push_back(position);
      std::vector<uint32_t>& doc = group.docs.emplace_back();
      doc.reserve(entry.terms->size());
      for (uint32_t term : *entry.terms) {
        if (number[term] == UINT32_MAX) {
          number[term] = static_cast<uint32_t>(terms.size());
          terms.push_back(*generation->terms[term]);
        }
        doc.push_back(number[term]);
      }
    }
  }
  return std::make_unique<Bm25Index>(std::move(terms), std::move(groups), catalog.entry_count(), k1, b);
}

}  // namespace velthorn::engine
