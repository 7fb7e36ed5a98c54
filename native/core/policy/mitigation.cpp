/*
 * Finds tools whose recomposed form would offer no properties although the submitted tool had
 * some, and repairs the chunk list or the recomposed tools. Each decision reads the catalog index:
 * the tool's decomposed root file, and its full schema file or tool entry, parsed anew on every
 * call. mitigate_empty_optional_properties chooses the action from the pipeline's last stage.
 * After a scored stage it appends optional chunks from the post-rerank list through
 * append_rerank_fallback_chunks; after "llm" it removes the chunks of tools under prune_optional
 * or prune_all. drop_recomposed_tools_with_empty_properties applies the same index tests to tools
 * that are already recomposed.
 */
#include "core/policy/mitigation.hpp"

#include <unordered_map>
#include <unordered_set>

#include "core/catalog/index_build.hpp"
#include "core/json/parse.hpp"
#include "core/policy/chunk_classification.hpp"
#include "core/policy/name_text.hpp"
#include "core/policy/rerank.hpp"
#include "core/policy/tool_schema.hpp"

namespace velthorn::policy {

namespace {

const std::string* index_file(const CatalogIndex& index, const std::string& key) {
  auto found = index.files.find(key);
  // The pointer refers into index.files and stays valid only while the index is unchanged.
  return found == index.files.end() ? nullptr : &found->second.str();
}

// The submitted schema of the tool: from its full schema file when that
// parses and has one, else from the first matching tool entry.
std::optional<JsonValue> source_schema(const CatalogIndex& index, std::string_view tool_id, const PathConfig& paths) {
  std::string full_key = std::string(kFullSchemaPrefix) + std::string(tool_id) + paths.json_ext;
  if (const std::string* text = index_file(index, full_key)) {
    Result<JsonValue> parsed = parse_json(*text);
    // A full schema file that fails to parse falls through to the tool entries instead of ending
    // the search.
    if (parsed.ok()) {
      if (const JsonValue* schema = tool_schema(parsed.value())) return *schema;
    }
  }
  for (const JsonValue& entry : index.tools) {
    // Entries without an "id" give nullopt, which never equals tool_id.
    if (!entry.is_object() || member_text(entry, "id") != tool_id) continue;
    const JsonValue* full = entry.get("full_schema");
    const JsonObject* object = full ? full->if_object() : nullptr;
    // An empty or non-object "full_schema" is skipped, so a later entry with the same id can still
    // supply the schema.
    if (!object || object->empty()) continue;
    if (const JsonValue* schema = tool_schema(*full)) return *schema;
  }
  return std::nullopt;
}

}  // namespace

bool tool_id_has_empty_decomposed_root(const CatalogIndex& index, std::string_view tool_id, const PathConfig& paths) {
  // The root file key has the same shape that get_root_tool_key builds: decomposed_prefix + id +
  // json_ext.
  const std::string* text = index_file(index, paths.decomposed_prefix + std::string(tool_id) + paths.json_ext);
  if (!text) return false;
  Result<JsonValue> parsed = parse_json(*text);
  // A root file that fails to parse counts as having no properties.
  return !parsed.ok() || schema_properties_empty(tool_schema(parsed.value()));
}

bool tool_id_had_empty_original_root_properties(const CatalogIndex& index, std::string_view tool_id,
                                                const PathConfig& paths) {
  std::optional<JsonValue> schema = source_schema(index, tool_id, paths);
  // When no submitted schema is found, the tool counts as having had none, so it is never
  // repaired.
  return !schema || schema_properties_empty(&*schema);
}

JsonValue direct_root_optional_chunks_for_tool(const JsonValue& items, const std::string& tool_id,
                                               const PathConfig& paths) {
  JsonArray chunks;
  if (const JsonArray* list = items.if_array()) {
    for (const JsonValue& item : *list) {
      ChunkInfo info = chunk_info(item, paths);
      // The cheap role test runs first, and is_direct_root_optional_property_chunk works out
      // chunk_info again.
      if (info.role == ChunkRole::Optional && root_tool_id(item, info, paths) == tool_id &&
          is_direct_root_optional_property_chunk(item, paths))
        chunks.push_back(item);
    }
  }
  return JsonValue(std::move(chunks));
}

namespace {

enum class Stage { None, Scored, Llm };

Stage last_stage(const std::vector<std::string>& pipeline) {
  if (pipeline.empty()) return Stage::None;
  const std::string& last = pipeline.back();
  // Only the last stage counts: ["bm25", "llm"] gives Llm, and ["llm", "rerank"] gives Scored.
  if (last == "rerank" || last == "bm25") return Stage::Scored;
  if (last == "llm") return Stage::Llm;
  return Stage::None;
}

// Each tool's optional chunks among `entries`, in list order.
std::unordered_map<std::string, std::vector<const JsonValue*>> optional_chunks_by_tool(const JsonArray& entries,
                                                                                        const PathConfig& paths) {
  std::unordered_map<std::string, std::vector<const JsonValue*>> by_tool;
  for (const JsonValue& entry : entries) {
    ChunkInfo info = chunk_info(entry, paths);
    if (info.role == ChunkRole::Optional) by_tool[root_tool_id(entry, info, paths)].push_back(&entry);
  }
  return by_tool;
}

}  // namespace

JsonValue mitigate_empty_optional_properties(JsonValue entries, const CatalogIndex& index, const PolicyContext& context,
                                             const std::optional<JsonValue>& post_rerank_scored,
                                             const std::vector<std::string>& pipeline, const PathConfig& paths,
                                             const RuntimeConfig& runtime) {
  JsonArray result;
  if (JsonArray* list = entries.if_array()) result = std::move(*list);
  Stage stage = last_stage(pipeline);
  // An empty list, or a pipeline ending in any other stage, is returned as it came.
  if (result.empty() || stage == Stage::None) return JsonValue(std::move(result));

  // Root chunks by tool, in the order tools first appear; a later root
  // chunk of the same tool replaces an earlier one.
  std::vector<std::string> order;
  std::unordered_map<std::string, const JsonValue*> roots;
  std::unordered_set<std::string> with_optional;
  for (const JsonValue& entry : result) {
    ChunkInfo info = chunk_info(entry, paths);
    if (info.role == ChunkRole::None) continue;
    std::string tool_id = root_tool_id(entry, info, paths);
    if (info.role == ChunkRole::Optional) {
      with_optional.insert(std::move(tool_id));
    } else if (auto [it, added] = roots.insert_or_assign(tool_id, &entry); added) {
      order.push_back(std::move(tool_id));
    }
  }
  // With no root chunk in the list, there is no tool to repair.
  if (roots.empty()) return JsonValue(std::move(result));

  // Decided before anything is appended: the root pointers point into
  // `result`. The cheap tests on the entries come before the file reads.
  std::vector<std::string> needing;
  for (const std::string& tool_id : order) {
    // always_include tools are never repaired.
    if (effective_policy(context, tool_id) == ToolPolicy::AlwaysInclude) continue;
    // Fallback chunks appended for one tool belong to that tool only, so
    // the optional chunks of the given entries decide for every tool.
    if (with_optional.contains(tool_id)) continue;
    // The root chunk in the list must itself declare no properties.
    if (!root_chunk_properties_empty(*roots[tool_id], paths)) continue;
    if (!tool_id_has_empty_decomposed_root(index, tool_id, paths)) continue;
    // A tool submitted without properties is correct as it is, so only an empty decomposed root
    // with a non-empty submitted schema qualifies.
    if (tool_id_had_empty_original_root_properties(index, tool_id, paths)) continue;
    needing.push_back(tool_id);
  }
  if (needing.empty()) return JsonValue(std::move(result));

  if (stage == Stage::Scored) {
    const JsonArray* scored = post_rerank_scored ? post_rerank_scored->array_at("json") : nullptr;
    // Without a scored list there is nothing to fall back on, so the list is returned unchanged.
    if (!scored) return JsonValue(std::move(result));
    // The paths already in the list, so that append_rerank_fallback_chunks can skip duplicates.
    PathSet present;
    for (const JsonValue& entry : result)
      if (auto path = member_text(entry, "file_path")) present.insert(std::move(*path));
    // The candidates keep the scored list's order. operator[] yields an empty list for a needing
    // tool that has no optional chunk there.
    auto candidates = optional_chunks_by_tool(*scored, paths);
    for (const std::string& tool_id : needing)
      append_rerank_fallback_chunks(result, present, candidates[tool_id], runtime.empty_optional_fallback_k);
    return JsonValue(std::move(result));
  }

  std::unordered_set<std::string> dropped;
  for (const std::string& tool_id : needing) {
    ToolPolicy policy = effective_policy(context, tool_id);
    // Under any other policy, including the description policies, a tool keeps its chunks as they
    // are.
    if (policy == ToolPolicy::PruneOptional || policy == ToolPolicy::PruneAll) dropped.insert(tool_id);
  }
  if (dropped.empty()) return JsonValue(std::move(result));
  std::erase_if(result, [&](const JsonValue& entry) {
    // root_tool_id_from_chunk removes the root and the optional chunks of a dropped tool, as well
    // as any unclassified entry whose own id names it. Non-object entries are removed too in this
    // branch.
    return !entry.is_object() || dropped.contains(root_tool_id_from_chunk(entry, paths));
  });
  return JsonValue(std::move(result));
}

JsonValue drop_recomposed_tools_with_empty_properties(JsonValue tools, const CatalogIndex& index,
                                                      const PolicyContext& context, const PathConfig& paths) {
  JsonArray* list = tools.if_array();
  // A non-array input gives an empty list.
  if (!list) return JsonValue(JsonArray());
  std::erase_if(*list, [&](const JsonValue& tool) {
    // Non-objects and tools that still declare properties are kept.
    if (!tool.is_object() || !schema_properties_empty(tool_schema(tool))) return false;
    std::optional<std::string> name = member_text(tool, "name");
    // A tool without a name cannot be looked up, so it is kept.
    if (!name || name->empty()) return false;
    ToolPolicy policy = effective_policy(context, *name);
    if (policy != ToolPolicy::PruneOptional && policy != ToolPolicy::PruneAll) return false;
    // These are the same two index tests as in mitigate_empty_optional_properties, run only after
    // the cheaper policy check.
    return tool_id_has_empty_decomposed_root(index, *name, paths) &&
           !tool_id_had_empty_original_root_properties(index, *name, paths);
  });
  return tools;
}

}  // namespace velthorn::policy
