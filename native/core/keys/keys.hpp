// The grammar of catalog-relative paths and keys.
//
// Every catalog file is addressed by a "/"-separated relative path that is
// also its key. Paths handed back by a selection step may be absolute,
// prefixed with the catalog directory, or spelled with "./" and doubled
// slashes; these operations reduce them to keys without touching the file
// system.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings/path_config.hpp"

namespace velthorn {

// POSIX components: "/" is the only separator, repeated separators count as
// one, "." is dropped except at the very start, a trailing "/" is ignored, a
// leading "/" yields the root component "/", ".." stays.
std::vector<std::string_view> path_components(std::string_view path);

// The path from the first "schemas/decomposed" pair of components on.
std::optional<std::string> to_decomposed_key(std::string_view file_path);
// The same for "skills/decomposed".
std::optional<std::string> to_skills_decomposed_key(std::string_view file_path);
// The root chunk key of the tool a decomposed path belongs to.
std::optional<std::string> get_root_tool_key(std::string_view file_path, const PathConfig& paths);
// The tool id of a catalog-relative path (always a string, maybe empty).
std::string tool_id_from_decomposed_rel(std::string_view rel_path, const PathConfig& paths);

}  // namespace velthorn
