// Component-wise pieces of catalog keys that recomposition needs beyond the
// key grammar: the parent of a key, whether a key lies under a directory,
// and its last component.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velthorn {

// The path without its last component ("a/b/c" gives "a/b", "a" gives "");
// nothing for "" and "/".
std::optional<std::string> parent_path(std::string_view path);

// The components of `path` after those of `dir`, when `path` starts with
// every component of `dir`; nothing otherwise.
std::optional<std::vector<std::string_view>> components_below(std::string_view path, std::string_view dir);

// The last component ("" when there is none).
std::string_view last_component(std::string_view path);

}  // namespace velthorn
