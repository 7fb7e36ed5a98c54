/*
 * Reduces catalog paths to keys by string work alone. path_components splits a path the POSIX way
 * into views of its argument, and every other function here builds on it. The key functions look
 * for the first "schemas/decomposed" or "skills/decomposed" component pair and join the components
 * again from there. get_root_tool_key checks that such a key lies under the configured decomposed
 * root and names the tool's root file from the first component after it;
 * tool_id_from_decomposed_rel goes the other way. The returned views point into `path`, so the
 * text must outlive them.
 */
#include "core/keys/keys.hpp"

#include "core/settings/path_config.hpp"

namespace velthorn {

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  out.reserve(8);  // a chunk path has a few components: one allocation, not one per doubling
  size_t i = 0;
  // A leading "/" becomes a component of its own, so "/a" gives ["/", "a"] while "a" gives ["a"].
  bool rooted = !path.empty() && path[0] == '/';
  if (rooted) out.emplace_back("/");
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    std::string_view part = path.substr(start, i - start);
    // Only a trailing run of slashes leaves an empty part, and the loop then ends.
    if (part.empty()) continue;
    // A "." is kept only when it opens an unrooted path: "./a/./b" gives [".", "a", "b"].
    if (part == "." && !(start == 0 && !rooted)) continue;
    out.push_back(part);
  }
  return out;
}

namespace {

std::optional<std::string> key_from_pair(std::string_view file_path, std::string_view first,
                                         std::string_view second) {
  std::vector<std::string_view> parts = path_components(file_path);
  // The bound `i + 1 < size` also covers an empty list without underflow.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] != first || parts[i + 1] != second) continue;
    std::string key;
    for (size_t j = i; j < parts.size(); ++j) {
      if (j > i) key += '/';
      key.append(parts[j]);
    }
    // path_components never splits on a backslash, so a backslash inside a component still comes
    // out as "/" in the key.
    for (char& c : key)
      if (c == '\\') c = '/';
    return key;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> to_decomposed_key(std::string_view file_path) {
  return key_from_pair(file_path, "schemas", "decomposed");
}

std::optional<std::string> to_skills_decomposed_key(std::string_view file_path) {
  return key_from_pair(file_path, "skills", "decomposed");
}

std::optional<std::string> get_root_tool_key(std::string_view file_path, const PathConfig& paths) {
  std::optional<std::string> key = to_decomposed_key(file_path);
  if (!key) return std::nullopt;
  std::vector<std::string_view> parts = path_components(*key);
  std::vector<std::string_view> root = path_components(paths.decomposed_root);
  // A key with fewer components than the root cannot lie under it.
  if (root.size() > parts.size()) return std::nullopt;
  for (size_t i = 0; i < root.size(); ++i)
    if (parts[i] != root[i]) return std::nullopt;
  size_t rest = parts.size() - root.size();
  // The key names the decomposed root itself, so it belongs to no tool.
  if (rest == 0) return std::nullopt;
  std::string_view first = parts[root.size()];
  // With root "schemas/decomposed", the key "schemas/decomposed/foo.json" is returned as it is,
  // while "schemas/decomposed/foo/bar.json" gives decomposed_prefix + "foo" + json_ext.
  if (rest == 1 && first.ends_with(paths.json_ext)) return key;
  return paths.decomposed_prefix + std::string(first) + paths.json_ext;
}

std::string tool_id_from_decomposed_rel(std::string_view rel_path, const PathConfig& paths) {
  std::string_view rest = rel_path;
  // The prefix is stripped once, as text, before the path is split.
  if (rest.starts_with(paths.decomposed_prefix)) rest.remove_prefix(paths.decomposed_prefix.size());
  std::vector<std::string_view> parts = path_components(rest);
  // An empty path or one made only of slashes gives the empty id.
  if (parts.empty()) return std::string();
  std::string_view first = parts[0];
  // Strip every repetition of the extension ("a.json.json" gives "a"). An
  // empty extension removes nothing, so the loop must not run on it.
  if (!paths.json_ext.empty()) {
    while (first.ends_with(paths.json_ext)) first.remove_suffix(paths.json_ext.size());
  }
  return std::string(first);
}

}  // namespace velthorn
