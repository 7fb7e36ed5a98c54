/*
 * Path helpers built on path_components that compare whole components rather than string prefixes,
 * so "ab/c" does not count as lying under "a".
 */
#include "core/retrieval/key_paths.hpp"

#include "core/keys/keys.hpp"

namespace velthorn {

namespace {

std::string join_components(const std::vector<std::string_view>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    // The root component is "/" itself and needs no separator after it.
    if (i > 0 && !(i == 1 && parts[0] == "/")) out += '/';
    out.append(parts[i]);
  }
  return out;
}

}  // namespace

std::optional<std::string> parent_path(std::string_view path) {
  std::vector<std::string_view> parts = path_components(path);
  // An empty path and the bare root have no parent; a single relative component yields "" because
  // zero components are joined.
  if (parts.empty() || (parts.size() == 1 && parts[0] == "/")) return std::nullopt;
  return join_components(parts, parts.size() - 1);
}

std::optional<std::vector<std::string_view>> components_below(std::string_view path, std::string_view dir) {
  std::vector<std::string_view> parts = path_components(path);
  std::vector<std::string_view> prefix = path_components(dir);
  // A directory with more components than the path cannot contain it; an empty directory matches
  // every path and returns all of its components.
  if (prefix.size() > parts.size()) return std::nullopt;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (parts[i] != prefix[i]) return std::nullopt;
  return std::vector<std::string_view>(parts.begin() + static_cast<std::ptrdiff_t>(prefix.size()), parts.end());
}

std::string_view last_component(std::string_view path) {
  std::vector<std::string_view> parts = path_components(path);
  // The root, "." and ".." are not names, so each of them gives "".
  if (parts.empty() || parts.back() == "/" || parts.back() == "." || parts.back() == "..") return {};
  return parts.back();
}

}  // namespace velthorn
