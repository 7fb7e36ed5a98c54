/*
 * Decides which tools skip pruning. The family tests compare the two family policies with
 * always_include, the per-tool tests go through effective_policy, and the two list filters keep
 * the elements that still need decomposing. The filters take their list by value and erase from it
 * in place.
 */
#include "core/policy/pass_through.hpp"

#include "core/policy/name_text.hpp"

namespace velthorn::policy {

bool full_pass_through(const PolicyContext& context) {
  return system_tools_pass_through(context) && mcp_tools_pass_through(context);
}
bool system_tools_pass_through(const PolicyContext& context) {
  return context.system_policy == ToolPolicy::AlwaysInclude;
}
bool mcp_tools_pass_through(const PolicyContext& context) { return context.mcp_policy == ToolPolicy::AlwaysInclude; }
// Any family policy other than always_include calls for a pruned recompose.
bool needs_pruned_recompose(const PolicyContext& context) { return !full_pass_through(context); }
bool needs_partition(const PolicyContext& context) {
  return is_optional_pruning(context.system_policy) || is_optional_pruning(context.mcp_policy);
}

bool tool_pass_through(const PolicyContext& context, const std::string& tool_id) {
  return effective_policy(context, tool_id) == ToolPolicy::AlwaysInclude;
}

JsonValue batch_tool_pass_through(const PolicyContext& context, const JsonValue& tool_ids) {
  JsonArray result;
  if (const JsonArray* ids = tool_ids.if_array()) {
    for (const JsonValue& id : *ids)
      if (const std::string* text = id.if_string()) result.emplace_back(tool_pass_through(context, *text));
  }
  return JsonValue(std::move(result));
}

bool request_pass_through(const PolicyContext& context, const JsonValue& tools) {
  const JsonArray* list = tools.if_array();
  // A tools value that is not a list names no tool, so the request passes through.
  if (!list) return true;
  for (const JsonValue& tool : *list) {
    std::optional<std::string> name = member_text(tool, "name");
    // A tool without a name, or with an empty name text, does not block pass-through.
    if (name && !name->empty() && !tool_pass_through(context, *name)) return false;
  }
  return true;
}

namespace {

JsonValue keep_not_passing(const PolicyContext& context, JsonValue list, std::string_view id_member) {
  JsonArray* elements = list.if_array();
  // A non-list gives an empty list.
  if (!elements) return JsonValue(JsonArray());
  std::erase_if(*elements, [&](const JsonValue& element) {
    std::optional<std::string> id = member_text(element, id_member);
    // Only an element with a non-empty id that passes through is removed; non-objects and elements
    // without an id stay.
    return id && !id->empty() && tool_pass_through(context, *id);
  });
  return list;
}

}  // namespace

JsonValue tools_for_catalog(const PolicyContext& context, JsonValue tools) {
  return keep_not_passing(context, std::move(tools), "name");
}

JsonValue entries_for_policy(const PolicyContext& context, JsonValue all_entries) {
  return keep_not_passing(context, std::move(all_entries), "id");
}

}  // namespace velthorn::policy
