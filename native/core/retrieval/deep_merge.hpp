// Recursive merge of a chunk onto the tool it belongs to.
#pragma once

#include "core/json/value.hpp"

namespace velthorn {

// Objects merge member by member (nested objects recursively); in every
// other case the overlay replaces the base. Arrays are never concatenated.
JsonValue deep_merge(const JsonValue& base, const JsonValue& overlay);
// The same, merging into `base` in place.
void deep_merge_into(JsonValue& base, const JsonValue& overlay);

}  // namespace velthorn
