// The nesting depth of a value, measured without recursion.
#pragma once

#include <cstddef>

#include "core/json/value.hpp"

namespace velthorn {

// The number of arrays and objects on the longest path from `value` down:
// 0 for a scalar, 1 for [] or {}, 2 for [[]]. Uses no stack per level, so it
// can size up a value before any recursive walk touches it.
size_t nesting_depth(const JsonValue& value);

}  // namespace velthorn
