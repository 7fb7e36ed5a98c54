// The two text forms of a JsonValue.
//
// Compact: no whitespace at all. Pretty: two-space indentation, one member or
// element per line, ": " after keys. Both list object keys in their sorted
// order, escape only what JSON requires (plus control characters as \u00xx),
// and write doubles as the shortest text that reads back to the same double.
#pragma once

#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace velthorn {

std::string to_compact_json(const JsonValue& value);
std::string to_pretty_json(const JsonValue& value);
void append_compact_json(std::string& out, const JsonValue& value);
void append_pretty_json(std::string& out, const JsonValue& value);
// The pretty form of `value` as it appears `depth` levels deep in an
// enclosing value (its inner lines indented accordingly).
void append_pretty_json(std::string& out, const JsonValue& value, int depth);

// Pieces shared with other writers.
void append_json_string(std::string& out, std::string_view text);
void append_json_double(std::string& out, double d);
// A double in the shortest digits that read back to it: in fixed notation
// ("0.001", "12.0") for decimal exponents from `lowest_fixed` to 15, else in
// scientific notation with at least `exponent_digits` (1 or 2) exponent digits
// ("1e-7", "1e-07"). append_json_double is (-5, 1), Python's repr() (-4, 2).
void append_shortest_double(std::string& out, double d, int lowest_fixed, int exponent_digits);

}  // namespace velthorn
