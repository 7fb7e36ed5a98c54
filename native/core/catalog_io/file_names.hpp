// Small comparisons of file names shared by writing and loading.
#pragma once

#include <string_view>

namespace velthorn {

// Equal but for the case of ASCII letters (extensions match that way).
inline bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A configured extension (".json" or "json") without its one leading ".".
inline std::string_view bare_extension(std::string_view configured) {
  if (configured.starts_with('.')) configured.remove_prefix(1);
  return configured;
}

// One or more ASCII digits and nothing else.
inline bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// "{prefix}{digits}-{digits}{suffix}": the names a writer gives its own
// temporary files and directories, with its process id and a counter.
inline bool is_numbered_name(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return false;
  std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  size_t dash = middle.find('-');
  return dash != std::string_view::npos && all_digits(middle.substr(0, dash)) && all_digits(middle.substr(dash + 1));
}

// The tree of a catalog that a write replaces as a whole (generation.hpp).
inline constexpr std::string_view kSchemasTree = "schemas";

// ".vt-gen-{pid}-{n}": a write's staging directory, which loading never
// enters and a later write removes when its writer was killed.
inline bool is_staging_name(std::string_view name) { return is_numbered_name(name, ".vt-gen-", ""); }

}  // namespace velthorn
