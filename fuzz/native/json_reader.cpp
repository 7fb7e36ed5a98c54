// Fuzz target: the JSON reader and both writers. Whatever the reader
// accepts must write and read back to the same value in both text forms;
// nothing may crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json/parse.hpp"
#include "core/json/value_to_string.hpp"
#include "core/json/write.hpp"

using namespace velthorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Result<JsonValue> parsed = parse_json(text);
  if (!parsed) return 0;
  for (const std::string& written : {to_compact_json(*parsed), to_pretty_json(*parsed)}) {
    Result<JsonValue> again = parse_json(written);
    if (!again || !(*again == *parsed)) __builtin_trap();
  }
  (void)value_to_string(*parsed);
  return 0;
}
