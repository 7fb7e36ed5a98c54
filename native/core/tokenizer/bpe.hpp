// Byte-pair merging of one pre-tokenized piece, counting only: the lowest
// rank merges first, ties go to the leftmost pair, as in the reference
// encoder; the count is the number of parts left when no pair is a token.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/tokenizer/rank_table.hpp"

namespace velthorn::tokens {

// Number of tokens of the piece [p, p + n); bytes up to `limit` may be read.
uint64_t count_piece_tokens(const RankTable& table, const uint8_t* p, size_t n, const uint8_t* limit);

}  // namespace velthorn::tokens
