// Okapi BM25 over a catalog's scored entries, one index per entry kind, so
// that chunks, enum values and whole tools each rank among their own kind.
//
// The documents arrive as their terms (tokenised and stemmed by the
// caller). Scores follow the Lucene variant, with the arithmetic of the
// package's earlier BM25 step kept to the bit: idf
// ln(1 + (N - df + 0.5) / (df + 0.5)) stored in single precision; each
// term's contribution idf * tf / (k1 * (1 - b + b * dl / avgdl) + tf) worked
// out in double and stored in single precision; a query's contributions
// summed in single precision in the order of its terms; each score divided
// by the best of its kind in single precision.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace velthorn::engine {

class Bm25Index {
 public:
  struct Group {
    std::vector<size_t> positions;               // each document's entry position
    std::vector<std::vector<std::string>> docs;  // each document's terms
  };

  // The same with each document's terms as indexes into `terms`, the
  // distinct terms of all of them.
  struct TermGroup {
    std::vector<size_t> positions;
    std::vector<std::vector<uint32_t>> docs;
    // Whether each document lists each of its terms' occurrences side by
    // side already (else they are sorted so).
    bool grouped = false;
  };

  // `size`: how many entries there are in all; positions at or beyond it
  // are ignored.
  Bm25Index(std::vector<Group> groups, size_t size, double k1, double b);
  Bm25Index(std::vector<std::string> terms, std::vector<TermGroup> groups, size_t size, double k1, double b);

  size_t size() const { return size_; }
  // Writes each entry's score in [0, 1] to `out` (size() of them; entries
  // of a kind no term of the query matches are left as they are). `terms`
  // are the query's distinct terms, in order.
  void score(const std::vector<std::string>& terms, double* out) const;

 private:
  struct Posting {
    uint32_t doc;
    float score;
  };
  struct Kind {
    std::vector<size_t> positions;
    // Each term's postings, in document order: those of term t are
    // postings[first[t]] up to postings[first[t + 1]].
    std::vector<uint32_t> first;
    std::vector<Posting> postings;
  };
  std::unordered_map<std::string, uint32_t> term_ids_;
  std::vector<Kind> kinds_;
  size_t size_;
};

}  // namespace velthorn::engine
