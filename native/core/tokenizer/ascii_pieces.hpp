// The pieces of the split patterns that ASCII characters alone make up
// (words, numbers, punctuation runs: nearly every piece of tool JSON and
// code, and most of English), found inline where the pieces are counted.
// Each fast scanner returns the end of the piece starting at i (i < end),
// or 0 when a character beyond ASCII or a rule it leaves out (whitespace,
// contractions) may decide the piece: the full scanners of
// split_patterns.hpp then take it.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/tokenizer/char_class.hpp"

namespace velthorn::tokens {

inline bool ascii_upper(uint8_t b) { return static_cast<unsigned>(b - 'A') < 26u; }
inline bool ascii_lower(uint8_t b) { return static_cast<unsigned>(b - 'a') < 26u; }
inline bool ascii_letter(uint8_t b) { return static_cast<unsigned>((b | 0x20) - 'a') < 26u; }

#if defined(__SSE2__)
// Bit i set where byte i of x is in [first, last] (ASCII; bytes of 0x80
// and above are negative here, so never in range).
inline uint32_t bytes_in(__m128i x, char first, char last) {
  return static_cast<uint32_t>(_mm_movemask_epi8(
      _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(static_cast<char>(first - 1))),
                    _mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(last + 1))))));
}
#endif

// End of the run of ASCII letters from i (of lower-case ones only when
// kLowerOnly), sixteen bytes at a time where the text allows: the end of a
// word, met byte by byte, is a branch mispredicted about once per word.
template <bool kLowerOnly>
inline size_t ascii_letters_end(const uint8_t* s, size_t i, size_t end) {
#if defined(__SSE2__)
  while (end - i >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    if (!kLowerOnly) x = _mm_or_si128(x, _mm_set1_epi8(0x20));  // either case
    const uint32_t others = ~bytes_in(x, 'a', 'z') & 0xFFFF;
    if (others) return i + static_cast<size_t>(__builtin_ctz(others));
    i += 16;
  }
#endif
  while (i < end && (kLowerOnly ? ascii_lower(s[i]) : ascii_letter(s[i]))) ++i;
  return i;
}

// The run of ASCII upper-case letters from w and the run of lower-case ones
// after it: returns the end of both, `lower` the start of the second. Where
// sixteen bytes are left, one look at them finds both ends: the end of a
// word, met byte by byte, is a branch mispredicted about once per word.
inline size_t ascii_word_runs(const uint8_t* s, size_t w, size_t end, size_t& lower) {
  size_t k = w;
#if defined(__SSE2__)
  if (end - w >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + w));
    const uint32_t upper = bytes_in(x, 'A', 'Z'), low = bytes_in(x, 'a', 'z');
    const uint32_t u = static_cast<uint32_t>(__builtin_ctz(~upper));  // at most 16
    if (u < 16) {
      const uint32_t l = static_cast<uint32_t>(__builtin_ctz(~(low >> u)));  // at most 16 - u
      lower = w + u;
      k = lower + l;
      return u + l < 16 ? k : ascii_letters_end<true>(s, k, end);
    }
  }
#endif
  while (k < end && ascii_upper(s[k])) ++k;
  lower = k;
  return ascii_letters_end<true>(s, k, end);
}

// An ASCII character that may stand before a word in the patterns
// ([^\r\n\p{L}\p{N}]).
inline bool ascii_prefix(uint8_t b) {
  return b < 0x80 && !ascii_letter(b) && static_cast<unsigned>(b - '0') >= 10u && b != '\r' && b != '\n';
}

// Most pieces of text, code and JSON are an ASCII word, perhaps after one
// such character. True when an ASCII letter starts a word at i or after
// such a character at i; j is its start.
inline bool ascii_word_start(const uint8_t* s, size_t i, size_t end, size_t& j) {
  j = i;
  if (ascii_prefix(s[i])) {
    if (i + 1 >= end) return false;
    j = i + 1;
  }
  return ascii_letter(s[j]);
}

// The ASCII characters of [^\s\p{L}\p{N}] (punctuation, symbols and the
// controls that are not whitespace).
inline bool ascii_other(uint8_t b) { return b < 0x80 && (kClassBlocks[b] & (kSpace | kLetter | kNumber)) == 0; }
inline bool ascii_digit(uint8_t b) { return static_cast<unsigned>(b - '0') < 10u; }

// End of the run of ASCII punctuation from j, then of the bytes `tail`
// accepts after it; 0 when a byte beyond ASCII ends the run (it may go on
// through other symbols).
template <class Tail>
inline size_t ascii_other_run(const uint8_t* s, size_t j, size_t end, Tail tail) {
  while (j < end && ascii_other(s[j])) ++j;
  if (j < end && s[j] >= 0x80) return 0;
  while (j < end && tail(s[j])) ++j;
  return j;
}

// \p{N}{1,3} over ASCII digits from the digit at i; 0 when fewer than
// three are followed by a byte beyond ASCII (another script's digit).
inline size_t ascii_number(const uint8_t* s, size_t i, size_t end) {
  size_t k = i + 1;
  while (k < end && k - i < 3 && ascii_digit(s[k])) ++k;
  return k - i == 3 || k == end || s[k] < 0x80 ? k : 0;
}

// Whether the piece at i has two bytes and both are ASCII. Text in other
// scripts leaves its pieces to the full scanners at the cost of this one
// look; so does a piece of one byte at the end of the text.
inline bool ascii_pair_at(const uint8_t* s, size_t i, size_t end) {
  return i + 1 < end && ((s[i] | s[i + 1]) & 0x80) == 0;
}

// cl100k_base: [^\r\n\p{L}\p{N}]?+\p{L}++ | \p{N}{1,3}+ | ' ?[^\s\p{L}\p{N}]++[\r\n]*+'.
// An apostrophe may start a contraction, which comes first.
inline size_t fast_piece_cl100k(const uint8_t* s, size_t i, size_t end) {
  if (!ascii_pair_at(s, i, end) || s[i] == '\'') return 0;
  const uint8_t b = s[i];
  const size_t j = ascii_prefix(b) ? i + 1 : i;
  if (ascii_letter(s[j])) {
    const size_t k = ascii_letters_end<false>(s, j + 1, end);
    return k == end || s[k] < 0x80 ? k : 0;
  }
  if (j == i) return ascii_digit(b) ? ascii_number(s, i, end) : 0;  // \r or \n
  if (b == ' ') {
    if (!ascii_other(s[j])) return 0;
    return ascii_other_run(s, j, end, [](uint8_t c) { return c == '\r' || c == '\n'; });
  }
  if (!ascii_other(b)) return 0;  // whitespace
  return ascii_other_run(s, i, end, [](uint8_t c) { return c == '\r' || c == '\n'; });
}

// o200k_base: the word alternatives over ASCII (upper-case letters then
// lower-case ones, perhaps after one prefix character), \p{N}{1,3}, and
// ' ?[^\s\p{L}\p{N}]+[\r\n/]*'. A word followed by an apostrophe may take a
// contraction.
inline size_t fast_piece_o200k(const uint8_t* s, size_t i, size_t end) {
  if (!ascii_pair_at(s, i, end)) return 0;
  const uint8_t b = s[i];
  size_t w, lower;
  if (ascii_word_start(s, i, end, w)) {
    const size_t k = ascii_word_runs(s, w, end, lower);
    return k == end || (s[k] < 0x80 && s[k] != '\'') ? k : 0;
  }
  if (ascii_digit(b)) return ascii_number(s, i, end);
  size_t j = i;
  if (b == ' ') {
    if (!ascii_other(s[i + 1])) return 0;
    j = i + 1;
  } else if (!ascii_other(b)) {
    return 0;  // whitespace
  }
  return ascii_other_run(s, j, end, [](uint8_t c) { return c == '\r' || c == '\n' || c == '/'; });
}

}  // namespace velthorn::tokens
