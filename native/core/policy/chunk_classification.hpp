// Which tool a chunk entry belongs to, and its role: the tool's root chunk,
// one of its optional property chunks, or neither.
//
// Chunk entries are the JSON file entries of a catalog dictionary; only
// "id", "name", "file_path" and "content" are read. Member values are read
// through their name text (value_to_string), so a null "id" is "null".
#pragma once

#include <optional>
#include <string>

#include "core/json/value.hpp"
#include "core/settings/path_config.hpp"

namespace velthorn::policy {

// The text of "id", else of "name", else "".
std::string chunk_tool_id(const JsonValue& entry);
bool is_system_chunk(const JsonValue& entry);
bool is_non_system_chunk(const JsonValue& entry);

enum class ChunkRole { None, Root, Optional };

// What the file path of an entry says, worked out once for callers that
// need both the role and the tool.
struct ChunkInfo {
  ChunkRole role = ChunkRole::None;
  // The root chunk key of the tool the path belongs to, when it has one.
  std::optional<std::string> root_key;
  // The path's decomposed key, set for roots and optional chunks.
  std::optional<std::string> decomposed_key;
};

ChunkInfo chunk_info(const JsonValue& entry, const PathConfig& paths);
// The tool of the root key when there is one, else chunk_tool_id.
std::string root_tool_id(const JsonValue& entry, const ChunkInfo& info, const PathConfig& paths);

std::string root_tool_id_from_chunk(const JsonValue& entry, const PathConfig& paths);
bool is_decomposed_tool_root_chunk(const JsonValue& entry, const PathConfig& paths);
bool is_decomposed_optional_property_chunk(const JsonValue& entry, const PathConfig& paths);
// An optional chunk directly below the tool's directory: exactly the tool
// directory and a file name with the JSON extension after the decomposed
// root.
bool is_direct_root_optional_property_chunk(const JsonValue& entry, const PathConfig& paths);
// True for a root chunk whose content declares no properties.
bool root_chunk_properties_empty(const JsonValue& entry, const PathConfig& paths);

bool is_system_root_chunk(const JsonValue& entry, const PathConfig& paths);
bool is_mcp_root_chunk(const JsonValue& entry, const PathConfig& paths);
bool is_system_optional_chunk(const JsonValue& entry, const PathConfig& paths);
bool is_mcp_optional_chunk(const JsonValue& entry, const PathConfig& paths);

// {"mcp": [...], "system": [...]}: is_mcp_optional_chunk and
// is_system_optional_chunk of each element of `items`; both empty when
// `items` is no array.
JsonValue classify_optional_chunks_batch(const JsonValue& items, const PathConfig& paths);

// The decomposed key of the entry's "file_path", or the path text itself
// when it has none; nothing for a non-object or an entry without a path.
std::optional<std::string> chunk_survivor_key_from_entry(const JsonValue& entry);

// The first root chunk of `tool_id` in catalog["json"], or nullptr.
const JsonValue* build_root_chunk_from_catalog(const JsonValue& catalog, std::string_view tool_id,
                                               const PathConfig& paths);

}  // namespace velthorn::policy
