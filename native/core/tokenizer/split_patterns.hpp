// Hand-written scanners reproducing the published split patterns match for
// match (leftmost-first alternation with the patterns' possessive,
// backtracking and look-ahead behaviour). Each returns the end of the piece
// that starts at `i` (i < end); `end` is the end of the text being split,
// which is what `$` and the look-ahead see.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velthorn::tokens {

// '(?:[sdmt]|ll|ve|re)| ?\p{L}++| ?\p{N}++| ?[^\s\p{L}\p{N}]++|\s++$|\s+(?!\S)|\s
size_t next_piece_r50k(const uint8_t* s, size_t i, size_t end);

// '(?i:[sdmt]|ll|ve|re)|[^\r\n\p{L}\p{N}]?+\p{L}++|\p{N}{1,3}+|
//  ?[^\s\p{L}\p{N}]++[\r\n]*+|\s++$|\s*[\r\n]|\s+(?!\S)|\s
size_t next_piece_cl100k(const uint8_t* s, size_t i, size_t end);

// [^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]*[\p{Ll}\p{Lm}\p{Lo}\p{M}]+(?i:'s|'t|'re|'ve|'m|'ll|'d)?|
// [^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]+[\p{Ll}\p{Lm}\p{Lo}\p{M}]*(?i:'s|'t|'re|'ve|'m|'ll|'d)?|
// \p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n/]*|\s*[\r\n]+|\s+(?!\S)|\s+
size_t next_piece_o200k(const uint8_t* s, size_t i, size_t end);

}  // namespace velthorn::tokens
