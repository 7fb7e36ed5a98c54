// The plain text of a value, by which enum values are named and compared.
#pragma once

#include <string>

#include "core/json/value.hpp"

namespace velthorn {

// The plain text of a value: a string without quotes, anything else in its
// compact JSON text ("true", "1.0", "null", "[1,2]"). Enum value files are
// named by it and values are compared through it.
std::string value_to_string(const JsonValue& value);

}  // namespace velthorn
