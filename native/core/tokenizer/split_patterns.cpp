#include "core/tokenizer/split_patterns.hpp"

#include "core/tokenizer/ascii_pieces.hpp"
#include "core/tokenizer/char_class.hpp"

namespace velthorn::tokens {

namespace {

constexpr uint32_t kWordOrDigit = kLetter | kNumber;
// [^\s\p{L}\p{N}]
inline bool is_other(uint32_t f) { return (f & (kSpace | kLetter | kNumber)) == 0; }
// [^\r\n\p{L}\p{N}]
inline bool is_prefix(uint32_t f) { return (f & (kCrLf | kLetter | kNumber)) == 0; }

inline bool ascii_is(uint8_t b, char lower) { return (b | 0x20) == static_cast<uint8_t>(lower); }

// End of the maximal run of characters having any of `flags`, from i.
// Runs of letters take ASCII letters sixteen at a time and three-byte
// letters by their bits.
inline size_t run_of(const uint8_t* s, size_t i, size_t end, uint32_t flags) {
  if (flags & kLowerish) {
    i = ascii_letters_end<true>(s, i, end);
  } else if (flags & kLetter) {
    i = ascii_letters_end<false>(s, i, end);
  }
  while (i < end) {
    if ((flags & (kLowerish | kLetter)) && end - i >= 3 &&
        in_three_byte_set(flags & kLowerish ? kLowerishThreeByte : kLetterThreeByte, s + i)) {
      i += 3;
      continue;
    }
    Char c = char_at(s, i, end);
    if (!(c.flags & flags)) break;
    i += c.len;
  }
  return i;
}

inline size_t run_of_other(const uint8_t* s, size_t i, size_t end) {
  while (i < end) {
    Char c = char_at(s, i, end);
    if (!is_other(c.flags)) break;
    i += c.len;
  }
  return i;
}

// After one number character ending at j: up to two more, so a digit run
// splits into pieces of at most three (the patterns' \p{N}{1,3}).
inline size_t up_to_three_numbers(const uint8_t* s, size_t j, size_t end) {
  for (int n = 1; n < 3 && j < end; ++n) {
    Char c = char_at(s, j, end);
    if (!(c.flags & kNumber)) break;
    j += c.len;
  }
  return j;
}

// Length of a case-insensitive contraction suffix after the apostrophe at
// s[i] (s, t, m, d, ll, ve, re), or 0. Under simple case folding the only
// non-ASCII letter equal to one of these is U+017F LONG S (C5 BF) for s.
inline size_t contraction_ci(const uint8_t* s, size_t i, size_t end) {
  if (i + 1 >= end) return 0;
  const uint8_t a = s[i + 1];
  if (ascii_is(a, 's') || ascii_is(a, 't') || ascii_is(a, 'm') || ascii_is(a, 'd')) return 2;
  if (a == 0xC5 && i + 2 < end && s[i + 2] == 0xBF) return 3;
  if (i + 2 >= end) return 0;
  const uint8_t b = s[i + 2];
  if ((ascii_is(a, 'l') && ascii_is(b, 'l')) || (ascii_is(a, 'v') && ascii_is(b, 'e')) ||
      (ascii_is(a, 'r') && ascii_is(b, 'e')))
    return 3;
  return 0;
}

// Whitespace run [i, k): returns k and the start of its last character.
inline size_t space_run(const uint8_t* s, size_t i, size_t end, size_t& last_start) {
  last_start = i;
  size_t k = i;
  while (k < end) {
    Char c = char_at(s, k, end);
    if (!(c.flags & kSpace)) break;
    last_start = k;
    k += c.len;
  }
  return k;
}

// Last \r or \n within [i, k), or k when there is none.
inline size_t last_crlf(const uint8_t* s, size_t i, size_t k) {
  for (size_t p = k; p > i; --p)
    if (s[p - 1] == '\r' || s[p - 1] == '\n') return p - 1;
  return k;
}

}  // namespace

size_t next_piece_r50k(const uint8_t* s, size_t i, size_t end) {
  const uint8_t b = s[i];
  if (b == '\'' && i + 1 < end) {
    const uint8_t a = s[i + 1];
    if (a == 's' || a == 'd' || a == 'm' || a == 't') return i + 2;
    if (i + 2 < end) {
      const uint8_t c = s[i + 2];
      if ((a == 'l' && c == 'l') || (a == 'v' && c == 'e') || (a == 'r' && c == 'e')) return i + 3;
    }
  }
  // ' ?' then a possessive run of letters, digits or others.
  size_t j = (b == ' ' && i + 1 < end) ? i + 1 : i;
  Char c = char_at(s, j, end);
  if (c.flags & kLetter) return run_of(s, j + c.len, end, kLetter);
  if (c.flags & kNumber) return run_of(s, j + c.len, end, kNumber);
  if (is_other(c.flags)) return run_of_other(s, j + c.len, end);
  // Whitespace at i.
  size_t last;
  const size_t k = space_run(s, i, end, last);
  if (k == end) return end;                     // \s++$
  if (last > i) return last;                    // \s+(?!\S)
  return i + char_at(s, i, end).len;            // \s
}

size_t next_piece_cl100k(const uint8_t* s, size_t i, size_t end) {
  const uint8_t b = s[i];
  if (b == '\'') {
    if (size_t n = contraction_ci(s, i, end)) return i + n;
  }
  const Char c0 = char_at(s, i, end);
  // [^\r\n\p{L}\p{N}]?+\p{L}++
  {
    size_t j = is_prefix(c0.flags) ? i + c0.len : i;
    if (j < end) {
      Char c = j == i ? c0 : char_at(s, j, end);
      if (c.flags & kLetter) return run_of(s, j + c.len, end, kLetter);
    }
  }
  // \p{N}{1,3}+
  if (c0.flags & kNumber) return up_to_three_numbers(s, i + c0.len, end);
  // ' ?[^\s\p{L}\p{N}]++[\r\n]*+'
  {
    size_t j = (b == ' ' && i + 1 < end) ? i + 1 : i;
    Char c = j == i ? c0 : char_at(s, j, end);
    if (is_other(c.flags)) {
      size_t k = run_of_other(s, j + c.len, end);
      while (k < end && (s[k] == '\r' || s[k] == '\n')) ++k;
      return k;
    }
  }
  // Whitespace at i.
  size_t last;
  const size_t k = space_run(s, i, end, last);
  if (k == end) return end;                     // \s++$
  const size_t nl = last_crlf(s, i, k);         // \s*[\r\n]
  if (nl < k) return nl + 1;
  if (last > i) return last;                    // \s+(?!\S)
  return i + c0.len;                            // \s
}

namespace {

// One try of [U]*[W]+ (or, for the second alternative, [U]+[W]*) from j,
// with U = [\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}], W = [\p{Ll}\p{Lm}\p{Lo}\p{M}],
// followed by the optional case-insensitive contraction. Returns the end,
// or 0 when this try fails (a match never ends at 0).
inline size_t o200k_word(const uint8_t* s, size_t j, size_t end, bool upper_first) {
  size_t k = j;
  size_t last_lower = SIZE_MAX;  // start of the last character in the U run that is also W
  size_t last_lower_end = 0;
  while (k < end) {
    // Runs of letters of most other scripts: a bit per character.
    if (end - k >= 3 && in_three_byte_set(kUpperLowerThreeByte, s + k)) {
      last_lower = k;
      k += 3;
      last_lower_end = k;
      continue;
    }
    Char c = char_at(s, k, end);
    if (!(c.flags & kUpperish)) break;
    if (c.flags & kLowerish) {
      last_lower = k;
      last_lower_end = k + c.len;
    }
    k += c.len;
  }
  size_t stop;
  if (upper_first) {
    // [U]+ greedy then [W]* greedy: always succeeds once the U run is non-empty.
    if (k == j) return 0;
    stop = run_of(s, k, end, kLowerish);
  } else {
    // [U]* greedy, then [W]+: if W cannot start after the whole U run, the
    // U run gives back characters until one that is also W starts the W run
    // (which then ends right after it, the next character being U only).
    if (k < end && (char_at(s, k, end).flags & kLowerish)) {
      stop = run_of(s, k, end, kLowerish);
    } else if (last_lower != SIZE_MAX) {
      stop = last_lower_end;
    } else {
      return 0;
    }
  }
  if (stop < end && s[stop] == '\'') {
    // (?i:'s|'t|'re|'ve|'m|'ll|'d)?
    if (size_t n = contraction_ci(s, stop, end)) stop += n;
  }
  return stop;
}

}  // namespace

size_t next_piece_o200k(const uint8_t* s, size_t i, size_t end) {
  {
    // The word alternatives try the prefix and the letter classes in turns;
    // an ASCII word is upper-case letters then lower-case ones either way,
    // and ends there when an ASCII byte other than an apostrophe (which may
    // start a contraction) follows.
    size_t w, lower;
    if (ascii_word_start(s, i, end, w)) {
      size_t k = ascii_word_runs(s, w, end, lower);
      if (k == end || (s[k] < 0x80 && s[k] != '\'')) return k;
      if (k > lower && s[k] >= 0x80) {
        // The lower-case run has begun, so the letters of [W]+ go on
        // through any character of W (accented letters, marks).
        k = run_of(s, k, end, kLowerish);
        if (k < end && s[k] == '\'') {
          if (size_t n = contraction_ci(s, k, end)) k += n;
        }
        return k;
      }
    }
  }
  const Char c0 = char_at(s, i, end);
  const bool prefix = is_prefix(c0.flags) && i + c0.len < end;
  // Alternatives 1 and 2: the optional prefix is tried taken, then not.
  for (int alt = 0; alt < 2; ++alt) {
    const bool upper_first = alt == 1;
    if (prefix) {
      if (size_t e = o200k_word(s, i + c0.len, end, upper_first)) return e;
    }
    if (c0.flags & (kUpperish | kLowerish)) {  // letters and marks
      if (size_t e = o200k_word(s, i, end, upper_first)) return e;
    }
  }
  // \p{N}{1,3}
  if (c0.flags & kNumber) return up_to_three_numbers(s, i + c0.len, end);
  // ' ?[^\s\p{L}\p{N}]+[\r\n/]*'
  {
    size_t j = (s[i] == ' ' && i + 1 < end) ? i + 1 : i;
    Char c = j == i ? c0 : char_at(s, j, end);
    if (is_other(c.flags)) {
      size_t k = run_of_other(s, j + c.len, end);
      while (k < end && (s[k] == '\r' || s[k] == '\n' || s[k] == '/')) ++k;
      return k;
    }
  }
  // Whitespace at i (or, defensively, anything left: one character).
  if (!(c0.flags & kSpace)) return i + c0.len;
  size_t last;
  const size_t k = space_run(s, i, end, last);
  const size_t nl = last_crlf(s, i, k);         // \s*[\r\n]+
  if (nl < k) return nl + 1;
  if (k == end) return end;                     // \s+(?!\S) at the end
  if (last > i) return last;                    // \s+(?!\S)
  return k;                                     // \s+
}

}  // namespace velthorn::tokens
