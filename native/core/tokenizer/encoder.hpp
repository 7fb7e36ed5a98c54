// A built encoder: one encoding's embedded rank table, split pattern and
// special tokens. Immutable once built, so any number of threads may count
// with it at the same time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/tokenizer/rank_table.hpp"

namespace velthorn::tokens {

enum class SplitPattern { R50k, Cl100k, O200k };

class PieceMemo;

class Encoder {
 public:
  Encoder(std::string name, SplitPattern pattern, RankTable table, std::vector<std::string> specials);

  const std::string& name() const { return name_; }
  // Number of tokens of the text. ordinary: special-token texts are plain
  // text; otherwise each occurrence of one is a single token and the text
  // between them is split and merged on its own. Texts counted with the
  // same `session` (one per counter) share what the pieces they have in
  // common cost to count.
  uint64_t count(std::string_view text, bool ordinary, uint64_t session) const;

 private:
  uint64_t count_ordinary(PieceMemo& memo, const uint8_t* s, size_t begin, size_t end,
                          const uint8_t* limit) const;
  // Start and length of the leftmost special token at or after `from`.
  bool find_special(std::string_view text, size_t from, size_t& at, size_t& len) const;

  std::string name_;
  SplitPattern pattern_;
  RankTable table_;
  std::vector<std::string> specials_;
};

// The canonical encoding of a supported name ("gpt2" is r50k_base), or
// empty for any other name.
std::string_view canonical_encoding(std::string_view name);

// Builds the encoder of a canonical encoding name from the embedded tables.
Result<std::shared_ptr<const Encoder>> build_encoder(std::string_view canonical_name);

}  // namespace velthorn::tokens
