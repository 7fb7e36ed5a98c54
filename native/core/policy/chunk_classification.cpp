/*
 * Classifies chunk entries by their "file_path". chunk_info runs the key functions once and
 * records whether the path is a tool's root file, an optional chunk below it, or neither. Each
 * predicate calls chunk_info again and tests the role, and some also test the system/MCP split of
 * the id text. root_tool_id prefers the tool named by the path over the entry's own "id" or
 * "name". The batch and catalog helpers apply the same tests across lists.
 */
#include "core/policy/chunk_classification.hpp"

#include "core/keys/keys.hpp"
#include "core/policy/name_text.hpp"
#include "core/policy/tool_policy.hpp"
#include "core/policy/tool_schema.hpp"

namespace velthorn::policy {

std::string chunk_tool_id(const JsonValue& entry) {
  // Once member_text yields any text for "id", even empty text, "name" is never consulted.
  if (auto id = member_text(entry, "id")) return std::move(*id);
  if (auto name = member_text(entry, "name")) return std::move(*name);
  return std::string();
}

bool is_system_chunk(const JsonValue& entry) { return is_system_tool_id(chunk_tool_id(entry)); }
bool is_non_system_chunk(const JsonValue& entry) { return is_mcp_tool_id(chunk_tool_id(entry)); }

ChunkInfo chunk_info(const JsonValue& entry, const PathConfig& paths) {
  ChunkInfo info;
  std::optional<std::string> path = member_text(entry, "file_path");
  // With no path or an empty one, the role stays None and neither key is set.
  if (!path || path->empty()) return info;
  // A decomposed key is its own decomposed key, so the root key is derived
  // from it without normalising the path twice.
  info.decomposed_key = to_decomposed_key(*path);
  if (!info.decomposed_key) return info;
  info.root_key = get_root_tool_key(*info.decomposed_key, paths);
  // The path has a decomposed pair but is the decomposed root or lies outside it. Clearing
  // decomposed_key keeps the rule that it is set only for roots and optional chunks.
  if (!info.root_key) {
    info.decomposed_key.reset();
    return info;
  }
  // Root exactly when get_root_tool_key handed the key back unchanged: ".../foo.json" directly
  // under the root is Root, while ".../foo/bar.json" maps to the root ".../foo.json" and is
  // Optional.
  info.role = *info.decomposed_key == *info.root_key ? ChunkRole::Root : ChunkRole::Optional;
  return info;
}

std::string root_tool_id(const JsonValue& entry, const ChunkInfo& info, const PathConfig& paths) {
  if (info.root_key) return tool_id_from_decomposed_rel(*info.root_key, paths);
  // Without a root key the entry's own id is used, and a non-object gives "".
  return entry.is_object() ? chunk_tool_id(entry) : std::string();
}

std::string root_tool_id_from_chunk(const JsonValue& entry, const PathConfig& paths) {
  return root_tool_id(entry, chunk_info(entry, paths), paths);
}

bool is_decomposed_tool_root_chunk(const JsonValue& entry, const PathConfig& paths) {
  return chunk_info(entry, paths).role == ChunkRole::Root;
}

bool is_decomposed_optional_property_chunk(const JsonValue& entry, const PathConfig& paths) {
  return chunk_info(entry, paths).role == ChunkRole::Optional;
}

bool is_direct_root_optional_property_chunk(const JsonValue& entry, const PathConfig& paths) {
  ChunkInfo info = chunk_info(entry, paths);
  if (info.role != ChunkRole::Optional) return false;
  // A role of Optional guarantees that decomposed_key is set, so this dereference holds.
  std::vector<std::string_view> parts = path_components(*info.decomposed_key);
  std::vector<std::string_view> root = path_components(paths.decomposed_root);
  // The root's components plus the tool directory and a file name. With a two-component root,
  // "schemas/decomposed/foo/bar.json" has 4 components and qualifies, while ".../foo/a/b.json" has
  // 5 and does not.
  if (parts.size() != root.size() + 2) return false;
  for (size_t i = 0; i < root.size(); ++i)
    if (parts[i] != root[i]) return false;
  return parts.back().ends_with(paths.json_ext);
}

bool root_chunk_properties_empty(const JsonValue& entry, const PathConfig& paths) {
  if (!is_decomposed_tool_root_chunk(entry, paths)) return false;
  const JsonValue* content = entry.get("content");
  // A root chunk without object content counts as having no properties.
  if (!content || !content->is_object()) return true;
  return schema_properties_empty(tool_schema(*content));
}

bool is_system_root_chunk(const JsonValue& entry, const PathConfig& paths) {
  return is_system_chunk(entry) && is_decomposed_tool_root_chunk(entry, paths);
}
bool is_mcp_root_chunk(const JsonValue& entry, const PathConfig& paths) {
  return is_non_system_chunk(entry) && is_decomposed_tool_root_chunk(entry, paths);
}
bool is_system_optional_chunk(const JsonValue& entry, const PathConfig& paths) {
  return is_system_chunk(entry) && is_decomposed_optional_property_chunk(entry, paths);
}
bool is_mcp_optional_chunk(const JsonValue& entry, const PathConfig& paths) {
  return is_non_system_chunk(entry) && is_decomposed_optional_property_chunk(entry, paths);
}

JsonValue classify_optional_chunks_batch(const JsonValue& items, const PathConfig& paths) {
  JsonArray mcp, system;
  if (const JsonArray* list = items.if_array()) {
    mcp.reserve(list->size());
    system.reserve(list->size());
    for (const JsonValue& item : *list) {
      // Both arrays stay parallel to `items`, one flag per element. Non-optional elements are
      // false in both, and an optional one is true in exactly one. The system flag is set for
      // optional chunks whose id fails the MCP test.
      bool optional = chunk_info(item, paths).role == ChunkRole::Optional;
      bool is_mcp = is_non_system_chunk(item);
      mcp.emplace_back(optional && is_mcp);
      system.emplace_back(optional && !is_mcp);
    }
  }
  JsonObject result;
  result.set("mcp", JsonValue(std::move(mcp)));
  result.set("system", JsonValue(std::move(system)));
  return JsonValue(std::move(result));
}

std::optional<std::string> chunk_survivor_key_from_entry(const JsonValue& entry) {
  std::optional<std::string> path = member_text(entry, "file_path");
  if (!path) return std::nullopt;
  // Paths without a decomposed pair fall back to their raw text, so keys and raw paths are
  // compared in one set by callers.
  if (std::optional<std::string> key = to_decomposed_key(*path)) return key;
  return path;
}

const JsonValue* build_root_chunk_from_catalog(const JsonValue& catalog, std::string_view tool_id,
                                               const PathConfig& paths) {
  const JsonArray* entries = catalog.array_at("json");
  if (!entries) return nullptr;
  for (const JsonValue& entry : *entries) {
    ChunkInfo info = chunk_info(entry, paths);
    // The first match in list order wins. The pointer refers into `catalog` and stays valid only
    // while the catalog is unchanged.
    if (info.role == ChunkRole::Root && root_tool_id(entry, info, paths) == tool_id) return &entry;
  }
  return nullptr;
}

}  // namespace velthorn::policy
