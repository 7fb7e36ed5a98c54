// Sets and maps of texts that can be searched with a string_view, without
// building a temporary string.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/text_hash.hpp"

namespace velthorn {

using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

inline TextSet to_text_set(const std::vector<std::string>& items) { return TextSet(items.begin(), items.end()); }

}  // namespace velthorn
