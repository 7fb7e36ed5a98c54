/*
 * Removes "description" members recursively. For tools under a description policy, it also adds
 * back chunks from the build catalog that the selection step cut. group_build_chunks indexes the
 * build catalog's chunks by tool in one pass. append_description_reinstate_entries then walks
 * those tools in order, asks effective_policy about each, and appends copies through append_new,
 * which drops duplicates by "file_path". BuildChunks holds pointers into the build catalog's list,
 * so that list must stay alive and unchanged for the whole call.
 */
#include "core/policy/descriptions.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/policy/chunk_classification.hpp"
#include "core/policy/name_text.hpp"

namespace velthorn::policy {

void strip_description_key(JsonValue& value) {
  if (JsonArray* array = value.if_array()) {
    for (JsonValue& element : *array) strip_description_key(element);
  } else if (JsonObject* object = value.if_object()) {
    // The member is erased before recursing, so nothing inside a removed description is visited.
    object->erase("description");
    for (JsonMember& member : *object) strip_description_key(member.value);
  }
}

bool has_description_key(const JsonValue& value) {
  if (const JsonArray* array = value.if_array())
    return std::any_of(array->begin(), array->end(), [](const JsonValue& element) { return has_description_key(element); });
  if (const JsonObject* object = value.if_object()) {
    // A match at this level ends the search before any member is recursed into.
    if (object->find("description")) return true;
    for (const JsonMember& member : *object)
      if (has_description_key(member.value)) return true;
  }
  return false;
}

void strip_descriptions_in_chunk_content(JsonValue& entry) {
  if (JsonValue* content = entry.get("content")) strip_description_key(*content);
}

namespace {

using TextSet = std::unordered_set<std::string>;

// The build catalog's chunks by tool, classified in one pass so that each
// tool's work is proportional to its own chunks.
struct BuildChunks {
  struct Tool {
    const JsonValue* root = nullptr;  // its first root chunk
    std::vector<const JsonValue*> optional;
  };
  std::vector<std::string> order;  // tool ids by first root chunk
  std::unordered_map<std::string, Tool> tools;
};

BuildChunks group_build_chunks(const JsonArray* entries, const PathConfig& paths) {
  BuildChunks chunks;
  if (!entries) return chunks;
  for (const JsonValue& entry : *entries) {
    ChunkInfo info = chunk_info(entry, paths);
    if (info.role == ChunkRole::None) continue;
    std::string tool_id = root_tool_id(entry, info, paths);
    // operator[] also creates a Tool for a tool that has only optional chunks. Such a tool gets no
    // entry in `order` and is never visited, so its null root is never copied.
    BuildChunks::Tool& tool = chunks.tools[tool_id];
    if (info.role == ChunkRole::Optional) {
      tool.optional.push_back(&entry);
    } else if (!tool.root) {
      tool.root = &entry;
      chunks.order.push_back(std::move(tool_id));
    }
  }
  return chunks;
}

void append_new(JsonArray& result, TextSet& present, JsonValue entry) {
  std::optional<std::string> path = member_text(entry, "file_path");
  // An entry without "file_path" is never appended, and a path already present is skipped, so
  // nothing is added twice.
  if (!path || !present.insert(*path).second) return;
  result.push_back(std::move(entry));
}

}  // namespace

JsonValue append_description_reinstate_entries(const PolicyContext& context, JsonValue entries,
                                               const JsonValue& build_catalog, const PathConfig& paths) {
  return append_description_reinstate_entries(context, std::move(entries), build_catalog.array_at("json"), paths);
}

JsonValue append_description_reinstate_entries(const PolicyContext& context, JsonValue entries,
                                               const JsonArray* build_json, const PathConfig& paths) {
  JsonArray result;
  // A non-array `entries` starts an empty result.
  if (JsonArray* list = entries.if_array()) result = std::move(*list);
  // When no description policy applies, the input list comes back unchanged.
  if (!needs_description_reinstate(context)) return JsonValue(std::move(result));

  // present holds raw paths for de-duplication, surviving_keys holds the chunks that came through
  // selection, and roots_present holds the tools whose root came through.
  TextSet present, surviving_keys, roots_present;
  for (const JsonValue& entry : result) {
    if (auto path = member_text(entry, "file_path")) present.insert(std::move(*path));
    if (auto key = chunk_survivor_key_from_entry(entry)) surviving_keys.insert(std::move(*key));
    ChunkInfo info = chunk_info(entry, paths);
    if (info.role == ChunkRole::Root) roots_present.insert(root_tool_id(entry, info, paths));
  }

  BuildChunks chunks = group_build_chunks(build_json, paths);
  TextSet without_optional;  // prune_all_descriptions tools whose root did not come through
  for (const std::string& tool_id : chunks.order) {
    ToolPolicy policy = effective_policy(context, tool_id);
    if (!is_description_policy(policy)) continue;
    // Every id in `order` was inserted into `tools` by group_build_chunks, so operator[] only
    // looks the tool up here.
    const BuildChunks::Tool& tool = chunks.tools[tool_id];
    // When the root was cut, a copy of the build root is appended. The copy is stripped only under
    // prune_all_descriptions, and for that policy no optional chunk is reinstated.
    if (!roots_present.contains(tool_id)) {
      JsonValue root = *tool.root;
      if (policy == ToolPolicy::PruneAllDescriptions) strip_descriptions_in_chunk_content(root);
      append_new(result, present, std::move(root));
      if (policy == ToolPolicy::PruneAllDescriptions) {
        without_optional.insert(tool_id);
        continue;
      }
    }
    for (const JsonValue* chunk : tool.optional) {
      std::optional<std::string> key = chunk_survivor_key_from_entry(*chunk);
      // A chunk whose key already survived selection is not added again.
      if (!key || surviving_keys.contains(*key)) continue;
      JsonValue copy = *chunk;
      // Reinstated optional chunks always lose every description.
      strip_descriptions_in_chunk_content(copy);
      append_new(result, present, std::move(copy));
    }
  }

  // Chunks appended above belong to other tools, so dropping these tools'
  // optional chunks at the end equals dropping them when each was visited.
  if (!without_optional.empty()) {
    // This also removes optional chunks of these tools that were in the input list.
    std::erase_if(result, [&](const JsonValue& entry) {
      ChunkInfo info = chunk_info(entry, paths);
      return info.role == ChunkRole::Optional && without_optional.contains(root_tool_id(entry, info, paths));
    });
  }
  return JsonValue(std::move(result));
}

}  // namespace velthorn::policy
