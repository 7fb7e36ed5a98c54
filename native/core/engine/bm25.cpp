/*
 * Builds per-kind BM25 posting lists from documents' term numbers and scores queries against them.
 * The string-based constructor numbers the terms and hands off to the numbered one. For each kind,
 * that constructor counts document frequencies, lays postings out term by term through a prefix
 * sum of those counts, and stores each posting's finished contribution. Scoring then only sums the
 * precomputed contributions of the query's known terms and divides by each kind's best.
 */
#include "core/engine/bm25.hpp"

#include <algorithm>
#include <cmath>

namespace velthorn::engine {

namespace {

// Numbers terms across all groups in order of first appearance; the results keep grouped false, so
// the other constructor sorts each document.
std::vector<Bm25Index::TermGroup> as_term_groups(std::vector<Bm25Index::Group> groups,
                                                 std::vector<std::string>& terms) {
  std::unordered_map<std::string, uint32_t> ids;
  std::vector<Bm25Index::TermGroup> out;
  for (Bm25Index::Group& group : groups) {
    Bm25Index::TermGroup& made = out.emplace_back();
    made.positions = std::move(group.positions);
    for (const auto& doc : group.docs) {
      std::vector<uint32_t>& kept = made.docs.emplace_back();
      for (const std::string& term : doc) {
        auto [found, added] = ids.try_emplace(term, static_cast<uint32_t>(terms.size()));
        if (added) terms.push_back(term);
        kept.push_back(found->second);
      }
    }
  }
  return out;
}

}  // namespace

Bm25Index::Bm25Index(std::vector<Group> groups, size_t size, double k1, double b) : size_(size) {
  std::vector<std::string> terms;
  std::vector<TermGroup> term_groups = as_term_groups(std::move(groups), terms);
  *this = Bm25Index(std::move(terms), std::move(term_groups), size, k1, b);
}

Bm25Index::Bm25Index(std::vector<std::string> terms, std::vector<TermGroup> groups, size_t size, double k1,
                     double b)
    : size_(size) {
  term_ids_.reserve(terms.size());
  for (size_t i = 0; i < terms.size(); ++i) term_ids_.emplace(std::move(terms[i]), static_cast<uint32_t>(i));
  std::vector<uint32_t> doc_frequency(terms.size());
  for (TermGroup& group : groups) {
    bool any_term = false;
    uint64_t total_length = 0;
    for (auto& doc : group.docs) {
      any_term |= !doc.empty();
      total_length += doc.size();
      if (!group.grouped) std::sort(doc.begin(), doc.end());  // a term's occurrences side by side
    }
    if (!any_term) continue;  // nothing to match: every entry of the kind keeps its score
    const double n_docs = static_cast<double>(group.docs.size());
    const double avg_length = static_cast<double>(total_length) / n_docs;
    std::fill(doc_frequency.begin(), doc_frequency.end(), 0);
    for (const auto& doc : group.docs)
      for (size_t i = 0; i < doc.size(); ++i)
        if (i == 0 || doc[i] != doc[i - 1]) ++doc_frequency[doc[i]];
    std::vector<float> idf(terms.size());
    for (size_t t = 0; t < terms.size(); ++t) {
      const double df = doc_frequency[t];
      // Terms absent from this kind keep idf 0. With N = 4 and df = 1 this gives ln(1 + 3.5 /
      // 1.5), about 1.204.
      if (df > 0) idf[t] = static_cast<float>(std::log(1.0 + (n_docs - df + 0.5) / (df + 0.5)));
    }
    Kind kind;
    kind.positions = std::move(group.positions);
    kind.first.assign(terms.size() + 1, 0);
    // Prefix sum of the frequencies: df [2, 0, 1] gives first [0, 2, 2, 3], so term 1 has an empty
    // range.
    for (size_t t = 0; t < terms.size(); ++t) kind.first[t + 1] = kind.first[t] + doc_frequency[t];
    kind.postings.resize(kind.first.back());
    // One write cursor per term, starting at its first slot; visiting documents in order keeps
    // each term's postings in document order.
    std::vector<uint32_t> next(kind.first.begin(), kind.first.end() - 1);
    for (size_t d = 0; d < group.docs.size(); ++d) {
      const auto& doc = group.docs[d];
      const double length = static_cast<double>(doc.size());
      for (size_t i = 0; i < doc.size();) {
        size_t end = i;
        while (end < doc.size() && doc[end] == doc[i]) ++end;
        const double tf = static_cast<double>(end - i);
        // Length-normalised frequency: with k1 = 1.2, b = 0.75, a document of average length and
        // tf = 2, this is 2 / 3.2 = 0.625.
        const double tfc = tf / (k1 * ((1.0 - b) + b * length / avg_length) + tf);
        kind.postings[next[doc[i]]++] = {static_cast<uint32_t>(d), static_cast<float>(double{idf[doc[i]]} * tfc)};
        i = end;
      }
    }
    kinds_.push_back(std::move(kind));
  }
}

void Bm25Index::score(const std::vector<std::string>& terms, double* out) const {
  std::vector<uint32_t> ids;
  for (const std::string& term : terms)
    if (auto found = term_ids_.find(term); found != term_ids_.end()) ids.push_back(found->second);
  std::vector<float> raw;
  for (const Kind& kind : kinds_) {
    raw.assign(kind.positions.size(), 0.0f);
    bool matched = false;
    for (uint32_t id : ids) {
      // A query term with no postings in this kind neither adds to any score nor counts as a
      // match.
      if (kind.first[id] == kind.first[id + 1]) continue;
      matched = true;
      for (uint32_t p = kind.first[id]; p < kind.first[id + 1]; ++p) raw[kind.postings[p].doc] += kind.postings[p].score;
    }
    if (!matched) continue;
    const float top = *std::max_element(raw.begin(), raw.end());
    // Also skips a NaN or all-zero maximum, so the kind's entries keep their scores rather than
    // being divided by zero.
    if (!(top > 0.0f)) continue;
    for (size_t i = 0; i < raw.size(); ++i)
      if (kind.positions[i] < size_) out[kind.positions[i]] = static_cast<float>(raw[i] / top);
  }
}

}  // namespace velthorn::engine
