// Export of a catalog index as a catalog dictionary: the decomposed files
// parsed and listed as file entries with paths, line ranges and token
// counts, next to the tool entries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/catalog/catalog_index.hpp"
#include "core/json/value.hpp"
#include "core/settings/path_config.hpp"

namespace velthorn {

// {"json": [...], "md": [...], "tools": [...]}; files are taken in ascending
// key order, only those under the decomposed prefix. Never fails:
// unparsable or non-object JSON files are left out, unparsable metadata only
// loses the token counts.
JsonValue to_catalog_dict_with_prefix(const CatalogIndex& index, std::string_view prefix, const PathConfig& paths);

// The "json" and "md" lists alone, for callers that take the tools from the
// index themselves instead of copying them.
struct CatalogDictFiles {
  JsonArray json;
  JsonArray md;
};
CatalogDictFiles catalog_dict_files(const CatalogIndex& index, std::string_view prefix, const PathConfig& paths);

// The members every file entry has: "end_line", "file_path", "language",
// "score" and "start_line" (1).
JsonObject file_entry_members(std::string file_path, uint64_t end_line, const char* language, double score);

// The stem of a key's last "/"-separated component.
std::string_view markdown_file_id(std::string_view key);

// Lines of a file text: the newlines, plus one for an unterminated last line.
uint64_t file_line_count(std::string_view text);

}  // namespace velthorn
