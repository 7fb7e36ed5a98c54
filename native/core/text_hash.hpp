// Hashing for containers keyed by std::string that are searched with a
// string_view, without building a temporary string.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace velthorn {

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

}  // namespace velthorn
