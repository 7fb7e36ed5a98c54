// The text by which tool ids, paths and enum values are compared: a string
// unchanged, any other value in its compact JSON text (value_to_string).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value_to_string.hpp"
#include "core/json/value.hpp"

namespace velthorn::policy {

// The text of member `key`, or nothing when the member is missing or
// `object` is no object.
inline std::optional<std::string> member_text(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.get(key);
  if (!value) return std::nullopt;
  return value_to_string(*value);
}

}  // namespace velthorn::policy
