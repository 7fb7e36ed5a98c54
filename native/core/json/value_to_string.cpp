/*
 * Gives a value's plain text: a string's own bytes unquoted, any other value its compact JSON.
 */
#include "core/json/value_to_string.hpp"

#include "core/json/write.hpp"

namespace velthorn {

std::string value_to_string(const JsonValue& value) {
  if (const std::string* s = value.if_string()) return *s;
  return to_compact_json(value);
}

}  // namespace velthorn
