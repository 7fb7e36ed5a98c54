// Character classes of the split patterns, from tables generated at build
// time for the Unicode version of the reference regular-expression engine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace velthorn::tokens {

#include "tokenizer/char_class_tables.inc"

enum CharFlag : uint32_t {
  kLetter = 0x01,     // \p{L}
  kNumber = 0x02,     // \p{N}
  kMark = 0x04,       // \p{M}
  kUpperish = 0x08,   // [\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]
  kLowerish = 0x10,   // [\p{Ll}\p{Lm}\p{Lo}\p{M}]
  kSpace = 0x20,      // \s (White_Space)
  kCrLf = 0x40,       // \r or \n
};

inline constexpr uint32_t class_of(uint32_t cp) {
  return kClassBlocks[(static_cast<size_t>(kClassBlockIndex[cp >> kClassBlockShift]) << kClassBlockShift) |
                      (cp & ((1u << kClassBlockShift) - 1))];
}

// The classes of every character below U+0800 (two UTF-8 bytes at most:
// Latin, Greek, Cyrillic, Armenian, Hebrew, Arabic and more) in one table,
// found with a single load.
inline constexpr auto kTwoByteClasses = [] {
  std::array<uint8_t, 0x800> classes{};
  for (uint32_t cp = 0; cp < 0x800; ++cp) classes[cp] = static_cast<uint8_t>(class_of(cp));
  return classes;
}();

// Three-byte characters (the letters and marks of most scripts beyond
// Latin, Greek and Cyrillic) of a class, one bit each, found by their
// bytes: index (b0 & 0x0F) << 6 | (b1 & 0x3F), bit b2 & 0x3F. No bit for
// surrogates or for overlong forms (below U+0800). A run of letters takes
// them without decoding them.
using ThreeByteSet = std::array<uint64_t, 1024>;

template <class Has>
constexpr ThreeByteSet three_byte_set(Has has) {
  ThreeByteSet bits{};
  for (uint32_t cp = 0x800; cp < 0x10000; ++cp) {
    if ((cp < 0xD800 || cp > 0xDFFF) && has(class_of(cp))) bits[cp >> 6] |= uint64_t{1} << (cp & 63);
  }
  return bits;
}

// Both [\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}] and [\p{Ll}\p{Lm}\p{Lo}\p{M}].
inline constexpr ThreeByteSet kUpperLowerThreeByte =
    three_byte_set([](uint32_t f) { return (f & kUpperish) && (f & kLowerish); });
// [\p{Ll}\p{Lm}\p{Lo}\p{M}] (with the lower-case letters of scripts that
// have cases, such as Georgian).
inline constexpr ThreeByteSet kLowerishThreeByte = three_byte_set([](uint32_t f) { return (f & kLowerish) != 0; });
// \p{L}
inline constexpr ThreeByteSet kLetterThreeByte = three_byte_set([](uint32_t f) { return (f & kLetter) != 0; });

// Whether the three bytes at u are one character of the set.
inline bool in_three_byte_set(const ThreeByteSet& set, const uint8_t* u) {
  return (u[0] & 0xF0) == 0xE0 && (u[1] & 0xC0) == 0x80 && (u[2] & 0xC0) == 0x80 &&
         ((set[((u[0] & 0x0Fu) << 6) | (u[1] & 0x3Fu)] >> (u[2] & 0x3Fu)) & 1);
}

// One character: its class flags and its length in bytes. A byte that does
// not start a well-formed UTF-8 sequence is one character of no class.
struct Char {
  uint32_t flags;
  uint32_t len;
};

inline bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Three- and four-byte characters and ill-formed bytes (kept out of line so
// that the common cases of char_at stay small enough to inline).
[[gnu::noinline]] inline Char char_at_wide(const uint8_t* s, size_t i, size_t end) {
  const uint8_t b = s[i];
  const size_t left = end - i;
  if (b >= 0xE0 && b < 0xF0) {
    if (left >= 3 && is_continuation(s[i + 1]) && is_continuation(s[i + 2])) {
      uint32_t cp = ((b & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
      if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) return {class_of(cp), 3};
    }
  } else if (b >= 0xF0 && b < 0xF5) {
    if (left >= 4 && is_continuation(s[i + 1]) && is_continuation(s[i + 2]) && is_continuation(s[i + 3])) {
      uint32_t cp = ((b & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) |
                    (s[i + 3] & 0x3Fu);
      if (cp >= 0x10000 && cp <= 0x10FFFF) return {class_of(cp), 4};
    }
  }
  return {0, 1};
}

inline Char char_at(const uint8_t* s, size_t i, size_t end) {
  const uint8_t b = s[i];
  if (b < 0x80) return {kClassBlocks[b], 1};
  if (b >= 0xC2 && b < 0xE0 && end - i >= 2 && is_continuation(s[i + 1]))
    return {kTwoByteClasses[((b & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu)], 2};
  return char_at_wide(s, i, end);
}

}  // namespace velthorn::tokens
