/*
 * Reads a catalog entry's "score" member as a double, accepting every JSON number kind and number
 * texts. A text is trimmed of ASCII and Unicode white space and may carry at most one sign. It is
 * then parsed with from_chars, which must consume the whole remaining text.
 */
#include "core/retrieval/entry_score.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace velthorn {

namespace {

// White space beyond ASCII, as UTF-8.
constexpr std::string_view kUnicodeSpaces[] = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

// Length of the white-space character ending at `end` (ASCII and the
// Unicode spaces), or 0.
size_t space_before(std::string_view s, size_t end) {
  if (end == 0) return 0;
  unsigned char c = static_cast<unsigned char>(s[end - 1]);
  // One ASCII byte is tried first (space, or 0x09 to 0x0D), then each multi-byte UTF-8 space
  // ending at `end`.
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  for (std::string_view space : kUnicodeSpaces)
    if (s.substr(0, end).ends_with(space)) return space.size();
  return 0;
}

size_t space_after(std::string_view s, size_t start) {
  if (start >= s.size()) return 0;
  unsigned char c = static_cast<unsigned char>(s[start]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  for (std::string_view space : kUnicodeSpaces)
    if (s.substr(start).starts_with(space)) return space.size();
  return 0;
}

std::string_view trim(std::string_view s) {
  size_t start = 0, end = s.size();
  while (size_t n = space_after(s, start)) start += n;
  while (end > start) {
    size_t n = space_before(s, end);
    if (!n) break;
    end -= n;
  }
  return s.substr(start, end - start);
}

std::optional<double> parse_score(std::string_view text) {
  text = trim(text);
  bool negative = false;
  // The sign is removed by hand because from_chars takes a leading '-' but not '+'; the sign is
  // applied to the parsed value at the end.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // One sign only, and no parenthesised NaN payloads.
  if (text.empty() || text[0] == '+' || text[0] == '-' || text.find('(') != std::string_view::npos) return std::nullopt;
  double value = 0.0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing characters, as in "1.5x", make the whole text unreadable.
  if (end != text.data() + text.size()) return std::nullopt;
  // On out of range, from_chars leaves `value` untouched, so it is set here: "1e999" gives
  // infinity and "1e-999" gives 0.0; "-1e999" then becomes negative infinity.
  if (ec == std::errc::result_out_of_range) {
    // Decimal texts beyond the double range read as infinity or zero.
    bool tiny = text.find_first_of("eE") != std::string_view::npos &&
                text.substr(text.find_first_of("eE") + 1).starts_with('-');
    value = tiny ? 0.0 : HUGE_VAL;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace

std::optional<double> readable_entry_score(const JsonValue& entry) {
  const JsonValue* score = entry.get("score");
  if (!score) return std::nullopt;
  switch (score->kind()) {
    case JsonValue::Kind::Double: return score->as_double();
    // Integers convert to double, which loses precision beyond 2^53.
    case JsonValue::Kind::UInt: return static_cast<double>(score->as_uint());
    case JsonValue::Kind::Int: return static_cast<double>(score->as_int());
    case JsonValue::Kind::String: return parse_score(score->as_string());
    default: return std::nullopt;
  }
}

}  // namespace velthorn
