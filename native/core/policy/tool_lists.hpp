// Classifying, stashing and merging back the tools of a request.
//
// A stash is just the list of whole tool definitions set aside, in request
// order; restoring it returns them unchanged, and the order-preserving merge
// puts stashed and pruned tools back in the order of the request.
#pragma once

#include <utility>

#include "core/json/value.hpp"

namespace velthorn::policy {

// An object whose name text (or missing name) does not begin with "mcp__".
bool anthropic_tool_is_system(const JsonValue& tool);
// An object with a "name" whose text begins with "mcp__".
bool anthropic_tool_is_mcp(const JsonValue& tool);

// (others, system): the system tools, and every other element (MCP tools
// and non-objects), each in input order.
std::pair<JsonValue, JsonValue> split_anthropic_tools(JsonValue tools);
JsonValue stash_system_tools(JsonValue tools);
JsonValue stash_mcp_tools(JsonValue tools);
// The stash itself when it is a list, else an empty list.
JsonValue restore_tools(JsonValue stash);
inline JsonValue restore_system_tools(JsonValue stash) { return restore_tools(std::move(stash)); }
inline JsonValue restore_mcp_tools(JsonValue stash) { return restore_tools(std::move(stash)); }

// For each element of `original` with a non-empty name text: the stashed
// tool of that name, else the pruned one, else nothing.
JsonValue merge_tools_preserving_order(const JsonValue& original, const JsonObject& pruned_by_name,
                                       const JsonObject& stashed_by_name);

}  // namespace velthorn::policy
