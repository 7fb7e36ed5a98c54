// The two text forms of a JsonValue and the reader of JSON file texts.
//
// Compact: no whitespace at all. Pretty: two-space indentation, one member or
// element per line, ": " after keys. Both list object keys in their sorted
// order, escape only what JSON requires (plus control characters as \u00xx),
// and write doubles as the shortest text that reads back to the same double.
#pragma once

#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/result.hpp"

namespace velthorn {

std::string to_compact_json(const JsonValue& value);
std::string to_pretty_json(const JsonValue& value);
void append_compact_json(std::string& out, const JsonValue& value);
void append_pretty_json(std::string& out, const JsonValue& value);

// Pieces shared with other writers.
void append_json_string(std::string& out, std::string_view text);
void append_json_double(std::string& out, double d);

// Deepest nesting the reader accepts; deeper texts fail instead of
// exhausting the stack. Catalog files wrap a value from Python in a few
// more levels (chunk skeletons), so every file the module writes reads back.
inline constexpr int kMaxJsonDepth = kMaxValueDepth + 64;

// A catalog file or export holds a value from Python at most this many
// levels deeper than it came in (the file's own object, "inputSchema", the
// tool list): a value accepted on a small stack also reads back there.
inline constexpr int kFileWrapLevels = 8;

// Reads one JSON text (surrounding whitespace allowed); nesting deeper than
// kMaxJsonDepth, or than the rest of the thread's stack can hold
// (nesting_budget.hpp), fails. Failures are Value
// failures whose message names the line and column of the fault, e.g.
// "expected value at line 1 column 1".
Result<JsonValue> parse_json(std::string_view text);

}  // namespace velthorn

namespace velthorn {

// The plain text of a value: a string without quotes, anything else in its
// compact JSON text ("true", "1.0", "null", "[1,2]"). Enum value files are
// named by it and values are compared through it.
std::string value_to_string(const JsonValue& value);

}  // namespace velthorn
