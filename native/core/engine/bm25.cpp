#include "core/engine/bm25.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace velthorn::engine {

Bm25Index::Bm25Index(std::vector<Group> groups, size_t size, double k1, double b) : size_(size) {
  for (Group& group : groups) {
    bool any_term = false;
    uint64_t total_length = 0;
    for (const auto& doc : group.docs) {
      any_term |= !doc.empty();
      total_length += doc.size();
    }
    if (!any_term) continue;  // nothing to match: every entry of the kind keeps its score
    const double n_docs = static_cast<double>(group.docs.size());
    const double avg_length = static_cast<double>(total_length) / n_docs;
    // Term frequencies per document, in document order.
    std::vector<std::map<std::string, uint32_t>> counts(group.docs.size());
    std::unordered_map<std::string, uint32_t> doc_frequency;
    for (size_t d = 0; d < group.docs.size(); ++d) {
      for (const std::string& term : group.docs[d]) ++counts[d][term];
      for (const auto& [term, tf] : counts[d]) ++doc_frequency[term];
    }
    Kind kind;
    kind.positions = std::move(group.positions);
    for (size_t d = 0; d < counts.size(); ++d) {
      const double length = static_cast<double>(group.docs[d].size());
      for (const auto& [term, tf] : counts[d]) {
        const double df = doc_frequency[term];
        const float idf = static_cast<float>(std::log(1.0 + (n_docs - df + 0.5) / (df + 0.5)));
        const double tfc = tf / (k1 * ((1.0 - b) + b * length / avg_length) + tf);
        kind.postings[term].push_back({static_cast<uint32_t>(d), static_cast<float>(double{idf} * tfc)});
      }
    }
    kinds_.push_back(std::move(kind));
  }
}

void Bm25Index::score(const std::vector<std::string>& terms, double* out) const {
  std::vector<float> raw;
  for (const Kind& kind : kinds_) {
    raw.assign(kind.positions.size(), 0.0f);
    bool matched = false;
    for (const std::string& term : terms) {
      auto found = kind.postings.find(term);
      if (found == kind.postings.end()) continue;
      matched = true;
      for (const Posting& p : found->second) raw[p.doc] += p.score;
    }
    if (!matched) continue;
    const float top = *std::max_element(raw.begin(), raw.end());
    if (!(top > 0.0f)) continue;
    for (size_t i = 0; i < raw.size(); ++i)
      if (kind.positions[i] < size_) out[kind.positions[i]] = static_cast<float>(raw[i] / top);
  }
}

}  // namespace velthorn::engine
