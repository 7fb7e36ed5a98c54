// Compact and pretty JSON writers.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/json/write.hpp"

namespace velthorn {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that need escaping: the quotation mark, the backslash and controls.
constexpr bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

void append_uint(std::string& out, uint64_t u) {
  // 24 bytes hold any 64-bit integer: at most 20 digits unsigned, or 19 digits plus a sign.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  out.append(buf, r.ptr);
}

void append_int(std::string& out, int64_t i) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, r.ptr);
}

// Arrays and objects write nothing here; write_compact and write_pretty handle them before falling
// back to this.
void append_scalar(std::string& out, const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::Null: out += "null"; break;
    case JsonValue::Kind::Bool: out += v.as_bool() ? "true" : "false"; break;
    case JsonValue::Kind::UInt: append_uint(out, v.as_uint()); break;
    case JsonValue::Kind::Int: append_int(out, v.as_int()); break;
    case JsonValue::Kind::Double: append_json_double(out, v.as_double()); break;
    case JsonValue::Kind::String: append_json_string(out, v.as_string()); break;
    default: break;
  }
}

// Recurses once per nesting level. Objects are written in their stored, key-sorted member order,
// so equal values give equal text.
void write_compact(std::string& out, const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::Array: {
      out += '[';
      bool first = true;
      for (const JsonValue& e : v.as_array()) {
        if (!first) out += ',';
        first = false;
        write_compact(out, e);
      }
      out += ']';
      break;
    }
    case JsonValue::Kind::Object: {
      out += '{';
      bool first = true;
      for (const JsonMember& m : v.as_object()) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, m.key);
        out += ':';
        write_compact(out, m.value);
      }
      out += '}';
      break;
    }
    default: append_scalar(out, v);
  }
}

// Indents two spaces per level.
void newline_indent(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<size_t>(depth) * 2, ' ');
}

// `depth` is the indent level of the line the value starts on. For example, {"a":[1]} is written
// as "{", "  \"a\": [", "    1", "  ]", "}" on five lines.
void write_pretty(std::string& out, const JsonValue& v, int depth) {
  switch (v.kind()) {
    case JsonValue::Kind::Array: {
      const JsonArray& a = v.as_array();
      if (a.empty()) { out += "[]"; break; }
      out += '[';
      bool first = true;
      for (const JsonValue& e : a) {
        if (!first) out += ',';
        first = false;
        newline_indent(out, depth + 1);
        write_pretty(out, e, depth + 1);
      }
      newline_indent(out, depth);
      out += ']';
      break;
    }
    case JsonValue::Kind::Object: {
      const JsonObject& o = v.as_object();
      if (o.empty()) { out += "{}"; break; }
      out += '{';
      bool first = true;
      for (const JsonMember& m : o) {
        if (!first) out += ',';
        first = false;
        newline_indent(out, depth + 1);
        append_json_string(out, m.key);
        out += ": ";
        write_pretty(out, m.value, depth + 1);
      }
      newline_indent(out, depth);
      out += '}';
      break;
    }
    default: append_scalar(out, v);
  }
}

}  // namespace

// Whether any of the 8 bytes of `word` needs escaping: a zero byte after
// XOR with a repeated '"' or '\\', or a byte below 0x20 (exact tests, no
// false alarms, so whole clean words can be skipped).
inline bool word_needs_escape(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  auto has_zero = [](uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
  const bool control = ((word - kOnes * 0x20) & ~word & kHigh) != 0;
  return control || has_zero(word ^ (kOnes * '"')) || has_zero(word ^ (kOnes * '\\'));
}

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  const char* p = text.data();
  const char* end = p + text.size();
  // Bytes that need no escape are not appended one by one; each run is copied in one call when an
  // escaped byte or the end is reached.
  const char* run = p;  // start of the pending run of bytes copied verbatim
  for (; p < end; ++p) {
    // Long texts (descriptions) are mostly clean: skip them a word at a time.
    while (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      if (word_needs_escape(word)) break;
      p += 8;
    }
    if (p == end) break;
    unsigned char c = static_cast<unsigned char>(*p);
    if (!needs_escape(c)) continue;
    out.append(run, p);
    run = p + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(esc, 6);
      }
    }
  }
  out.append(run, end);
  out += '"';
}

// Zero is handled first and keeps its sign, giving "0.0" or "-0.0".
void append_shortest_double(std::string& out, double d, int lowest_fixed, int exponent_digits) {
  if (d == 0) {
    out += std::signbit(d) ? "-0.0" : "0.0";
    return;
  }
  // The shortest round-trip digits come from to_chars in scientific form,
  // e.g. "1.2345e+16"; the layout is then chosen from the exponent.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const char* p = buf;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  char digits[32];
  int n = 0;
  for (; p < r.ptr && *p != 'e'; ++p)
    if (*p != '.') digits[n++] = *p;
  int exponent = 0;
  // Skips the 'e' and a '+' sign; from_chars reads a leading '-' itself.
  std::from_chars(p + 1 + (p[1] == '+'), r.ptr, exponent);

  // Fixed notation is used for exponents from lowest_fixed to 15; all others use scientific
  // notation.
  if (exponent >= lowest_fixed && exponent <= 15) {
    if (exponent >= 0) {
      int whole = exponent + 1;
      // Missing whole digits are filled with zeros, and there is always at least one fraction
      // digit. For example, 123 ("1.23e+02", exponent 2) becomes "123.0", and 1.5e15 becomes
      // "1500000000000000.0".
      for (int i = 0; i < whole; ++i) out += i < n ? digits[i] : '0';
      out += '.';
      if (n > whole) out.append(digits + whole, n - whole);
      else out += '0';
    } else {
      // For example, 0.001 ("1e-03", exponent -3) becomes "0." followed by two zeros and "1".
      out += "0.";
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out.append(digits, n);
    }
    return;
  }
  // For example, 1e16 becomes "1e+16" and 1e-6 becomes "1e-6"; with exponent_digits 2, the latter
  // becomes "1e-06".
  out += digits[0];
  if (n > 1) {
    out += '.';
    out.append(digits + 1, n - 1);
  }
  out += 'e';
  out += exponent < 0 ? '-' : '+';
  const int magnitude = exponent < 0 ? -exponent : exponent;
  if (exponent_digits > 1 && magnitude < 10) out += '0';
  append_int(out, magnitude);
}

// JSON doubles use fixed notation down to exponent -5 and no exponent padding.
void append_json_double(std::string& out, double d) { append_shortest_double(out, d, -5, 1); }

void append_compact_json(std::string& out, const JsonValue& value) { write_compact(out, value); }
void append_pretty_json(std::string& out, const JsonValue& value) { write_pretty(out, value, 0); }
// Starts at the given indent level, for a value embedded in text that is already indented.
void append_pretty_json(std::string& out, const JsonValue& value, int depth) { write_pretty(out, value, depth); }

std::string to_compact_json(const JsonValue& value) {
  std::string out;
  write_compact(out, value);
  return out;
}

std::string to_pretty_json(const JsonValue& value) {
  std::string out;
  write_pretty(out, value, 0);
  return out;
}

}  // namespace velthorn
