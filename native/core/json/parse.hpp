// The reader of JSON file texts.
#pragma once

#include <string_view>

#include "core/json/value.hpp"
#include "core/result.hpp"

namespace velthorn {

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
// (nesting_budget.hpp), fails. Failures are Value failures whose message
// names the line and column of the fault, e.g. "expected value at line 1
// column 1".
Result<JsonValue> parse_json(std::string_view text);

// The same, nesting also capped at `max_depth`: for a text read on one
// thread into a value another thread (with its own, perhaps smaller,
// budget) walks afterwards.
Result<JsonValue> parse_json(std::string_view text, int max_depth);

}  // namespace velthorn
