#include "core/engine/catalog_bm25.hpp"

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/engine/entry_words.hpp"

namespace velthorn::engine {

namespace {

// The catalog's words, each distinct one numbered in order of appearance;
// stop words are told apart once each.
class Vocabulary {
 public:
  explicit Vocabulary(const std::unordered_set<std::string>& stop_words) : stop_words_(stop_words) {}

  // The word's number, or kStop.
  uint32_t id(std::string word) {
    auto [found, added] = ids_.try_emplace(std::move(word), static_cast<uint32_t>(words_.size()));
    if (added) {
      if (stop_words_.count(found->first)) {
        found->second = kStop;
      } else {
        words_.push_back(found->first);
      }
    }
    return found->second;
  }
  const std::vector<std::string>& words() const { return words_; }

  static constexpr uint32_t kStop = UINT32_MAX;

 private:
  const std::unordered_set<std::string>& stop_words_;
  std::unordered_map<std::string, uint32_t> ids_;
  std::vector<std::string> words_;
};

}  // namespace

std::unique_ptr<Bm25Index> catalog_bm25_index(const PreparedCatalog& catalog, const WordAnalyzer& analyzer,
                                              double k1, double b) {
  const JsonArray& json = catalog.files().json;
  const JsonArray& md = catalog.files().md;
  const ToolEntries& tools = catalog.index().tools;
  std::vector<Bm25Index::TermGroup> groups(3);  // by EntryKind
  Vocabulary vocabulary(analyzer.stop_words);
  std::vector<std::string> words;
  size_t position = 0;
  auto add = [&](const JsonValue& entry, bool root) {
    const EntryKind kind = entry_kind(entry);
    const std::string text = entry_text(entry, kind, root);
    words.clear();
    if (!split_ascii_words(text, words) && !analyzer.words(text, words)) return false;
    Bm25Index::TermGroup& group = groups[static_cast<size_t>(kind)];
    group.positions.push_back(position++);
    std::vector<uint32_t>& doc = group.docs.emplace_back();
    doc.reserve(words.size());
    for (std::string& word : words)
      if (uint32_t id = vocabulary.id(std::move(word)); id != Vocabulary::kStop) doc.push_back(id);
    return true;
  };
  for (size_t i = 0; i < json.size(); ++i)
    if (!add(json[i], catalog.chunk_roots()[i])) return nullptr;
  for (const JsonValue& entry : md)
    if (!add(entry, false)) return nullptr;
  for (const JsonValue& entry : tools)
    if (!add(entry, false)) return nullptr;

  // Words that stem alike become one term.
  std::vector<std::string> stems;
  if (!analyzer.stems(vocabulary.words(), stems) || stems.size() != vocabulary.words().size()) return nullptr;
  std::unordered_map<std::string_view, uint32_t> term_of_stem;
  std::vector<std::string> terms;
  std::vector<uint32_t> term_of_word(stems.size());
  for (size_t w = 0; w < stems.size(); ++w) {
    auto [found, added] = term_of_stem.try_emplace(stems[w], static_cast<uint32_t>(terms.size()));
    if (added) terms.push_back(stems[w]);
    term_of_word[w] = found->second;
  }
  for (Bm25Index::TermGroup& group : groups)
    for (auto& doc : group.docs)
      for (uint32_t& id : doc) id = term_of_word[id];
  return std::make_unique<Bm25Index>(std::move(terms), std::move(groups), catalog.entry_count(), k1, b);
}

}  // namespace velthorn::engine
