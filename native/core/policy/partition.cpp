/*
 * Splits a catalog dictionary into a processed part and a pinned part, and joins them again. The
 * two needs tests check the family policies first and only then walk data["json"], resolving each
 * distinct root tool id once. partition_catalog takes the "json" and "md" lists out of its own
 * copy of the data. It sends each root chunk of a tool whose scoring policy is prune_optional to
 * the pinned part, along with every enum value file matching one of that chunk's enum values, and
 * leaves the rest to the processed part. merge_catalog appends the pinned lists after the
 * processed ones and copies the three enum value members back.
 */
#include "core/policy/partition.hpp"

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/catalog/enums.hpp"
#include "core/json/value_to_string.hpp"
#include "core/policy/chunk_classification.hpp"
#include "core/policy/name_text.hpp"

namespace velthorn::policy {

namespace {

// Member names of the required enum values in the pinned part and in a merged dictionary.
constexpr std::string_view kSystemEnums = "system_required_enum_values";
constexpr std::string_view kMcpEnums = "mcp_required_enum_values";
constexpr std::string_view kEnumsByTool = "required_enum_values_by_tool";

// Members that partition_catalog rebuilds itself, so the input's own copies never reach the
// processed part.
bool is_reserved(std::string_view name) {
  return name == "json" || name == "md" || name == kSystemEnums || name == kMcpEnums || name == kEnumsByTool;
}

// Whether some tool with a chunk in data["json"] has an effective policy
// that satisfies `wanted`, once the family policies have been ruled out.
// Only an override can then give such a policy, so without a matching
// override no entry needs to be looked at.
template <class Wanted>
bool some_catalog_tool(const JsonValue& data, const PolicyContext& context, const PathConfig& paths, Wanted wanted) {
  const JsonArray* entries = data.array_at("json");
  if (!entries) return false;
  bool possible = false;
  for (const auto& [tool_id, policy] : context.per_tool) possible = possible || wanted(policy);
  if (!possible) return false;
  // A tool id seen before has the same effective policy, so each id is resolved only once.
  std::unordered_set<std::string> seen;
  for (const JsonValue& entry : *entries) {
    if (!entry.is_object()) continue;
    std::string tool_id = root_tool_id_from_chunk(entry, paths);
    if (!seen.insert(tool_id).second) continue;
    if (wanted(effective_policy(context, tool_id))) return true;
  }
  return false;
}

// A std::set iterates in ascending byte order without duplicates, so each resulting array is
// sorted and distinct.
JsonArray sorted_texts(const std::set<std::string>& texts) {
  JsonArray values;
  values.reserve(texts.size());
  for (const std::string& text : texts) values.emplace_back(text);
  return values;
}

// Moves the array out and leaves a moved-from value in the member. A missing member, a non-array
// value or a null object gives an empty list. The callers only take reserved members, which are
// not copied afterwards.
JsonArray take_array(JsonObject* object, std::string_view name) {
  JsonValue* member = object ? object->find(name) : nullptr;
  JsonArray* array = member ? member->if_array() : nullptr;
  return array ? std::move(*array) : JsonArray();
}

}  // namespace

bool catalog_needs_partition(const JsonValue& data, const PolicyContext& context, const PathConfig& paths) {
  if (is_optional_pruning(context.system_policy) || is_optional_pruning(context.mcp_policy)) return true;
  return some_catalog_tool(data, context, paths, is_optional_pruning);
}

bool catalog_needs_pruned_recompose(const JsonValue& data, const PolicyContext& context, const PathConfig& paths) {
  if (context.system_policy != ToolPolicy::AlwaysInclude || context.mcp_policy != ToolPolicy::AlwaysInclude)
    return true;
  return some_catalog_tool(data, context, paths, [](ToolPolicy p) { return p != ToolPolicy::AlwaysInclude; });
}

std::pair<JsonValue, JsonValue> partition_catalog(JsonValue data, const PolicyContext& context,
                                                  const PathConfig& paths) {
  // The pinned part is then an empty object, which merge_catalog applies to an object without
  // changing it.
  if (!catalog_needs_partition(data, context, paths)) return {std::move(data), JsonValue(JsonObject())};

  // When data is no object, source is null and the processed part holds only the rebuilt "json"
  // and "md" lists.
  JsonObject* source = data.if_object();
  JsonArray json_entries = take_array(source, "json");
  JsonArray md_entries = take_array(source, "md");
  JsonObject processed;
  if (source) {
    for (JsonMember& member : *source)
      if (!is_reserved(member.key)) processed.set(std::move(member.key), std::move(member.value));
  }

  JsonArray processed_json, pinned_json;
  std::set<std::string> system_texts, mcp_texts;
  std::map<std::string, std::set<std::string>> by_tool;
  JsonArray enums;
  for (JsonValue& entry : json_entries) {
    // Non-object entries go to neither part.
    if (!entry.is_object()) continue;
    ChunkInfo info = chunk_info(entry, paths);
    if (info.role != ChunkRole::Root) {
      processed_json.push_back(std::move(entry));
      continue;
    }
    std::string tool_id = root_tool_id(entry, info, paths);
    // Only root chunks are pinned; non-root chunks of the same tool stay in the processed part and
    // are still scored.
    if (scoring_policy(effective_policy(context, tool_id)) != ToolPolicy::PruneOptional) {
      processed_json.push_back(std::move(entry));
      continue;
    }
    // One buffer is reused for every pinned root, so it must be cleared before each collection.
    enums.clear();
    if (const JsonValue* content = entry.get("content")) collect_enums_into(*content, enums);
    // The family follows counts_as_mcp, so an override never moves a tool's values to the other
    // family.
    std::set<std::string>& family = counts_as_mcp(context, tool_id) ? mcp_texts : system_texts;
    // Creating the map entry here gives every pinned tool a member in
    // required_enum_values_by_tool, with an empty array when its content has no enum values.
    std::set<std::string>& tool_texts = by_tool[std::move(tool_id)];
    for (const JsonValue& value : enums) {
      // Values are compared as text: the number 3 and the string "3" both become "3".
      std::string text = value_to_string(value);
      family.insert(text);
      tool_texts.insert(std::move(text));
    }
    pinned_json.push_back(std::move(entry));
  }

  std::unordered_set<std::string> all_texts;
  for (const auto& [tool_id, texts] : by_tool) all_texts.insert(texts.begin(), texts.end());
  JsonArray processed_md, pinned_md;
  for (JsonValue& entry : md_entries) {
    if (!entry.is_object()) continue;
    // An md entry is pinned when its content text equals an enum text of any pinned tool. For
    // example, with "fast" and 3 collected, entries whose content is "fast", "3" or 3 are all
    // pinned. With no texts collected, the lookup is skipped and every md entry is processed.
    std::optional<std::string> content = all_texts.empty() ? std::nullopt : member_text(entry, "content");
    (content && all_texts.contains(*content) ? pinned_md : processed_md).push_back(std::move(entry));
  }

  processed.set("json", JsonValue(std::move(processed_json)));
  processed.set("md", JsonValue(std::move(processed_md)));
  JsonObject enums_by_tool;
  for (const auto& [tool_id, texts] : by_tool) enums_by_tool.set(tool_id, JsonValue(sorted_texts(texts)));
  JsonObject pinned;
  // The pinned members are set in alphabetical order of their keys.
  pinned.set("json", JsonValue(std::move(pinned_json)));
  pinned.set(std::string(kMcpEnums), JsonValue(sorted_texts(mcp_texts)));
  pinned.set("md", JsonValue(std::move(pinned_md)));
  pinned.set(std::string(kEnumsByTool), JsonValue(std::move(enums_by_tool)));
  pinned.set(std::string(kSystemEnums), JsonValue(sorted_texts(system_texts)));
  return {JsonValue(std::move(processed)), JsonValue(std::move(pinned))};
}

namespace {

void append_pinned(JsonObject& result, const JsonValue& pinned, std::string_view name) {
  const JsonArray* extra = pinned.array_at(name);
  if (!extra) return;
  // A missing list is created empty; an existing member that is not an array receives nothing.
  JsonValue& list = result.contains(name) ? *result.find(name) : result.set(std::string(name), JsonValue(JsonArray()));
  if (JsonArray* target = list.if_array()) target->insert(target->end(), extra->begin(), extra->end());
}

}  // namespace

JsonValue merge_catalog(JsonValue processed, const JsonValue& pinned) {
  JsonObject* result = processed.if_object();
  // A processed value that is no object comes back unchanged and the pinned part is dropped.
  if (!result) return processed;
  append_pinned(*result, pinned, "json");
  append_pinned(*result, pinned, "md");
  // These members are overwritten with the pinned values, not merged. A pinned part without them,
  // such as the empty object of an unpartitioned catalog, leaves the result as it was.
  for (std::string_view name : {kSystemEnums, kMcpEnums, kEnumsByTool})
    if (const JsonValue* value = pinned.get(name)) result->set(std::string(name), *value);
  return processed;
}

}  // namespace velthorn::policy
