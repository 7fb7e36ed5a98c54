/*
 * Sorts a request's tools into system and MCP tools by the text of their "name", sets whole groups
 * aside and rebuilds the tool list. Each split or stash consumes its input list by moving the
 * elements out. merge_tools_preserving_order instead copies from its two name-keyed objects,
 * walking the original list for the order.
 */
#include "core/policy/tool_lists.hpp"

#include "core/policy/name_text.hpp"
#include "core/policy/tool_policy.hpp"

namespace velthorn::policy {

bool anthropic_tool_is_system(const JsonValue& tool) {
  if (!tool.is_object()) return false;
  std::optional<std::string> name = member_text(tool, "name");
  // An object without a name counts as a system tool.
  return !name || is_system_tool_id(*name);
}

bool anthropic_tool_is_mcp(const JsonValue& tool) {
  std::optional<std::string> name = member_text(tool, "name");
  // A non-object has no name text, so it is never an MCP tool.
  return name && is_mcp_tool_id(*name);
}

namespace {

// Moves the elements that satisfy `keep` into a new list; the rest stay
// behind in `tools`.
template <class Keep>
JsonArray take_if(JsonArray& tools, Keep keep) {
  JsonArray taken;
  for (JsonValue& tool : tools)
    if (keep(tool)) taken.push_back(std::move(tool));
  return taken;
}

JsonArray elements(JsonValue& list) {
  JsonArray* array = list.if_array();
  return array ? std::move(*array) : JsonArray();
}

}  // namespace

std::pair<JsonValue, JsonValue> split_anthropic_tools(JsonValue tools) {
  JsonArray all = elements(tools);
  JsonArray system, others;
  // Non-objects go with the others, since anthropic_tool_is_system rejects them.
  for (JsonValue& tool : all) (anthropic_tool_is_system(tool) ? system : others).push_back(std::move(tool));
  return {JsonValue(std::move(others)), JsonValue(std::move(system))};
}

JsonValue stash_system_tools(JsonValue tools) {
  JsonArray all = elements(tools);
  // Only the stashed group is returned; the remaining elements are discarded with `all`.
  return JsonValue(take_if(all, anthropic_tool_is_system));
}

JsonValue stash_mcp_tools(JsonValue tools) {
  JsonArray all = elements(tools);
  return JsonValue(take_if(all, anthropic_tool_is_mcp));
}

JsonValue restore_tools(JsonValue stash) { return JsonValue(elements(stash)); }

JsonValue merge_tools_preserving_order(const JsonValue& original, const JsonObject& pruned_by_name,
                                       const JsonObject& stashed_by_name) {
  JsonArray merged;
  const JsonArray* tools = original.if_array();
  if (!tools) return JsonValue(std::move(merged));
  for (const JsonValue& tool : *tools) {
    if (!tool.is_object()) continue;
    std::optional<std::string> name = member_text(tool, "name");
    if (!name || name->empty()) continue;
    // A stashed tool wins over a pruned one of the same name. A name in neither object is dropped,
    // and a name repeated in the original is emitted each time.
    if (const JsonValue* stashed = stashed_by_name.find(*name)) {
      merged.push_back(*stashed);
    } else if (const JsonValue* pruned = pruned_by_name.find(*name)) {
      merged.push_back(*pruned);
    }
  }
  return JsonValue(std::move(merged));
}

}  // namespace velthorn::policy
