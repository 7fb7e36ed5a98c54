// Reader of JSON file texts (catalog files on disk, chunk contents).
//
// Strict JSON: one value, optional surrounding whitespace, UTF-8 text,
// numbers parsed into the model's three kinds (non-negative integers that fit
// become unsigned, negative ones signed, everything else a double).

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "core/json/nesting_budget.hpp"
#include "core/json/parse.hpp"

namespace velthorn {

namespace {

class Parser {
 public:
  // The depth cap is the smallest of the three limits. For example, max_depth 10 allows ten nested
  // arrays or objects, provided kMaxJsonDepth and the stack budget are both at least 10.
  Parser(std::string_view text, int max_depth) : text_(text), max_depth_(std::min({kMaxJsonDepth, nesting_budget(), max_depth})) {}

  // The only entry point. Every parse_* step returns false after setting error_, and each false is
  // passed back up to here, where fail() turns the message into a located Failure.
  Result<JsonValue> run() {
    skip_ws();
    JsonValue v;
    if (!parse_value(v, 0)) return fail();
    skip_ws();
    if (pos_ != text_.size()) {
      error_ = "trailing characters";
      return fail();
    }
    return v;
  }

 private:
  std::string_view text_;
  int max_depth_;
  size_t pos_ = 0;
  // The message of the first fault met; fail() appends its position, taken from pos_ as it stood
  // then.
  std::string error_;
  // The members and items of the objects and arrays being read, nested ones
  // above their parents': each container is then allocated once, at its
  // final size, instead of growing as it is read.
  std::vector<JsonMember> members_;
  JsonArray items_;

  // The elements of `stack` from `first` on, moved into a container of
  // their own and taken off the stack.
  template <class T>
  static std::vector<T> take_from(std::vector<T>& stack, size_t first) {
    // The stack holds items in read order, so the moved slice keeps the order in which they
    // appeared in the text.
    std::vector<T> out(std::make_move_iterator(stack.begin() + first), std::make_move_iterator(stack.end()));
    stack.resize(first);
    return out;
  }

  Failure fail() const {
    // Line and column of the fault, both from 1, the column counted in bytes.
    size_t line = 1, col = 1;
    // Clamped so that a cursor run past the end still reports a position inside the text.
    size_t end = pos_ < text_.size() ? pos_ : text_.size();
    for (size_t i = 0; i < end; ++i) {
      if (text_[i] == '\n') { ++line; col = 1; }
      else ++col;
    }
    return value_error(error_ + " at line " + std::to_string(line) + " column " + std::to_string(col));
  }

  bool at_end() const { return pos_ >= text_.size(); }
  // Valid only when !at_end(); every caller checks at_end() first or has just done so.
  char peek() const { return text_[pos_]; }

  void skip_ws() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == ' ' || c == '\n' || c == '\r' || c == '\t') ++pos_;
      else break;
    }
  }

  bool expect_word(std::string_view word) {
    // substr stops at the end of the text, so a cut-off word such as "nul" compares unequal. The
    // error is then reported at the word's first byte.
    if (text_.substr(pos_, word.size()) != word) {
      error_ = "expected value";
      return false;
    }
    pos_ += word.size();
    return true;
  }

  bool parse_value(JsonValue& out, int depth) {
    if (at_end()) {
      error_ = "EOF while parsing a value";
      return false;
    }
    switch (peek()) {
      case 'n': if (!expect_word("null")) return false; out = JsonValue(); return true;
      case 't': if (!expect_word("true")) return false; out = JsonValue(true); return true;
      case 'f': if (!expect_word("false")) return false; out = JsonValue(false); return true;
      case '"': {
        std::string s;
        if (!parse_string(s)) return false;
        out = JsonValue(std::move(s));
        return true;
      }
      // Only arrays and objects add a level, so a top-level container is at depth 1 and a scalar
      // never reaches check_depth.
      case '[': return parse_array(out, depth + 1);
      case '{': return parse_object(out, depth + 1);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return parse_number(out);
        error_ = "expected value";
        return false;
    }
  }

  bool check_depth(int depth) {
    // With max_depth_ at 2, "[[1]]" reads but "[[[1]]]" fails at the third '['.
    if (depth > max_depth_) {
      error_ = "recursion limit exceeded";
      return false;
    }
    return true;
  }

  bool parse_array(JsonValue& out, int depth) {
    if (!check_depth(depth)) return false;
    ++pos_;  // '['
    skip_ws();
    // "[]" and "[ ]" give an empty array at once, without touching the shared items_ stack.
    if (!at_end() && peek() == ']') {
      ++pos_;
      out = JsonValue(JsonArray());
      return true;
    }
    // This array's items start at `first`. Nested containers push their own items above this mark
    // and take them off again before control returns here.
    const size_t first = items_.size();
    for (;;) {
      skip_ws();
      JsonValue item;
      // A trailing comma, as in "[1,]", fails here with "expected value", because ']' cannot start
      // a value.
      if (!parse_value(item, depth)) return false;
      items_.push_back(std::move(item));
      skip_ws();
      if (at_end()) { error_ = "EOF while parsing a list"; return false; }
      if (peek() == ',') { ++pos_; continue; }
      if (peek() == ']') { ++pos_; break; }
      error_ = "expected `,` or `]`";
      return false;
    }
    out = JsonValue(take_from(items_, first));
    return true;
  }

  bool parse_object(JsonValue& out, int depth) {
    if (!check_depth(depth)) return false;
    ++pos_;  // '{'
    skip_ws();
    if (!at_end() && peek() == '}') {
      ++pos_;
      out = JsonValue(JsonObject());
      return true;
    }
    const size_t first = members_.size();
    for (;;) {
      skip_ws();
      if (at_end()) { error_ = "EOF while parsing an object"; return false; }
      // Object keys may only be strings; anything else stops the parse here.
      if (peek() != '"') { error_ = "key must be a string"; return false; }
      JsonMember m;
      if (!parse_string(m.key)) return false;
      skip_ws();
      if (at_end()) { error_ = "EOF while parsing an object"; return false; }
      if (peek() != ':') { error_ = "expected `:`"; return false; }
      ++pos_;
      skip_ws();
      if (!parse_value(m.value, depth)) return false;
      members_.push_back(std::move(m));
      skip_ws();
      if (at_end()) { error_ = "EOF while parsing an object"; return false; }
      if (peek() == ',') { ++pos_; continue; }
      if (peek() == '}') { ++pos_; break; }
      error_ = "expected `,` or `}`";
      return false;
    }
    // from_unsorted sorts the members by key and keeps the last of any repeated key, so
    // {"a":1,"a":2} reads as {"a":2}.
    out = JsonValue(JsonObject::from_unsorted(take_from(members_, first)));
    return true;
  }

  bool parse_number(JsonValue& out) {
    size_t start = pos_;
    bool negative = peek() == '-';
    if (negative) ++pos_;
    if (at_end() || !(peek() >= '0' && peek() <= '9')) {
      error_ = "invalid number";
      return false;
    }
    // A leading zero ends the integer part, so in "012" only "0" is read. The "12" then fails as
    // trailing characters, or as a missing `,` inside a container.
    if (peek() == '0') {
      ++pos_;
    } else {
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    }
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      is_float = true;
      ++pos_;
      if (at_end() || !(peek() >= '0' && peek() <= '9')) { error_ = "invalid number"; return false; }
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (at_end() || !(peek() >= '0' && peek() <= '9')) { error_ = "invalid number"; return false; }
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    if (!is_float) {
      // "-0" reads as int64_t 0, which the JsonValue constructor stores as unsigned 0.
      if (negative) {
        int64_t i;
        auto r = std::from_chars(first, last, i);
        if (r.ec == std::errc() && r.ptr == last) { out = JsonValue(i); return true; }
      } else {
        uint64_t u;
        // A value too large for 64 bits fails from_chars and falls through to the double path. For
        // example, "18446744073709551616" becomes a double.
        auto r = std::from_chars(first, last, u);
        if (r.ec == std::errc() && r.ptr == last) { out = JsonValue(u); return true; }
      }
      // Integers beyond 64 bits read as doubles.
    }
    double d;
    auto r = std::from_chars(first, last, d);
    // A magnitude beyond double range, such as "1e400", is an error rather than infinity.
    if (r.ec == std::errc::result_out_of_range) {
      error_ = "number out of range";
      return false;
    }
    if (r.ec != std::errc() || r.ptr != last) { error_ = "invalid number"; return false; }
    out = JsonValue(d);
    return true;
  }

  // Encodes a code point in one to four bytes. For example, 0xE9 gives 0xC0|3 = 0xC3 followed by
  // 0x80|0x29 = 0xA9.
  static void append_utf8(std::string& s, uint32_t cp) {
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Reads exactly four hex digits, in either case, into out. Fewer than four bytes left counts as
  // the end of the text.
  bool read_hex4(uint32_t& out) {
    if (pos_ + 4 > text_.size()) { error_ = "EOF while parsing a string"; return false; }
    out = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[pos_++];
      out <<= 4;
      if (c >= '0' && c <= '9') out |= c - '0';
      else if (c >= 'a' && c <= 'f') out |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') out |= c - 'A' + 10;
      else { error_ = "invalid escape"; return false; }
    }
    return true;
  }

  // Length of a valid UTF-8 sequence starting at pos_, or 0.
  size_t utf8_length() const {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text_[i]); };
    unsigned char c = byte(pos_);
    // The lead byte sets the length: 0xC2–0xDF gives two bytes, 0xE0–0xEF three, and 0xF0–0xF4
    // four. Bytes 0x80–0xC1 give 0, since they are continuation bytes or overlong two-byte leads.
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (c > 0xF4 || n == 0 || pos_ + n > text_.size()) return 0;
    for (size_t i = 1; i < n; ++i)
      if ((byte(pos_ + i) & 0xC0) != 0x80) return 0;
    // Only four lead bytes restrict the range of the second byte. All the others accept any
    // continuation byte.
    unsigned char c1 = byte(pos_ + 1);
    if (c == 0xE0 && c1 < 0xA0) return 0;   // overlong
    if (c == 0xED && c1 >= 0xA0) return 0;  // surrogate
    if (c == 0xF0 && c1 < 0x90) return 0;   // overlong
    if (c == 0xF4 && c1 >= 0x90) return 0;  // beyond U+10FFFF
    return n;
  }

  // Whether none of eight bytes ends a plain run of a string: no quote, no
  // backslash, no control character, no byte of a multi-byte character.
  static bool plain_eight(const char* at) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
    uint64_t w;
    std::memcpy(&w, at, sizeof w);
    auto has_zero_byte = [](uint64_t x) { return (x - kOnes) & ~x & kHigh; };
    // Any set high bit means some byte may need attention. In that case the byte loop below
    // decides one byte at a time.
    const uint64_t special = has_zero_byte(w ^ (kOnes * '"')) | has_zero_byte(w ^ (kOnes * '\\')) |
                             ((w - kOnes * 0x20) & ~w & kHigh) | (w & kHigh);
    return special == 0;
  }

  bool parse_string(std::string& s) {
    ++pos_;  // opening quote
    for (;;) {
      size_t run = pos_;
      while (pos_ + 8 <= text_.size() && plain_eight(text_.data() + pos_)) pos_ += 8;
      while (pos_ < text_.size()) {
        unsigned char c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++pos_;
      }
      // The whole plain run is appended in one call, rather than one byte at a time.
      s.append(text_.data() + run, pos_ - run);
      if (at_end()) { error_ = "EOF while parsing a string"; return false; }
      unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') { ++pos_; return true; }
      if (c < 0x20) { error_ = "control character (\\u0000-\\u001F) found while parsing a string"; return false; }
      // A multi-byte character is validated and then copied unchanged; its bytes are never
      // re-encoded.
      if (c >= 0x80) {
        size_t n = utf8_length();
        if (n == 0) { error_ = "invalid unicode code point"; return false; }
        s.append(text_.data() + pos_, n);
        pos_ += n;
        continue;
      }
      // Backslash escape.
      ++pos_;
      if (at_end()) { error_ = "EOF while parsing a string"; return false; }
      char e = text_[pos_++];
      switch (e) {
        case '"': s += '"'; break;
        case '\\': s += '\\'; break;
        case '/': s += '/'; break;
        case 'b': s += '\b'; break;
        case 'f': s += '\f'; break;
        case 'n': s += '\n'; break;
        case 'r': s += '\r'; break;
        case 't': s += '\t'; break;
        case 'u': {
          uint32_t cp;
          if (!read_hex4(cp)) return false;
          // A low surrogate is only valid straight after a high one, which the branch below
          // consumes itself.
          if (cp >= 0xDC00 && cp <= 0xDFFF) { error_ = "lone trailing surrogate in hex escape"; return false; }
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low;
            if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
              error_ = "lone leading surrogate in hex escape";
              return false;
            }
            pos_ += 2;
            if (!read_hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) { error_ = "lone leading surrogate in hex escape"; return false; }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(s, cp);
          break;
        }
        default:
          // Steps back so the error location points at the unknown escape letter.
          --pos_;
          error_ = "invalid escape";
          return false;
      }
    }
  }
};

}  // namespace

// The constructor still takes the minimum with the stack budget, so passing kMaxJsonDepth only
// removes the caller's own cap.
Result<JsonValue> parse_json(std::string_view text) { return Parser(text, kMaxJsonDepth).run(); }

Result<JsonValue> parse_json(std::string_view text, int max_depth) { return Parser(text, max_depth).run(); }

}  // namespace velthorn
