// Sets and maps of texts that can be searched with a string_view, without
// building a temporary string.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace velthorn {

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

inline TextSet to_text_set(const std::vector<std::string>& items) { return TextSet(items.begin(), items.end()); }

}  // namespace velthorn
