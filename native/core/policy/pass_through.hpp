// Which tools pass through a request untouched, and which go into the
// catalog to be pruned.
#pragma once

#include <string>

#include "core/json/value.hpp"
#include "core/policy/policy_context.hpp"

namespace velthorn::policy {

// Family-level tests: they read only the two family policies, never the
// overrides or the forced kind.
bool full_pass_through(const PolicyContext& context);
bool system_tools_pass_through(const PolicyContext& context);
bool mcp_tools_pass_through(const PolicyContext& context);
bool needs_pruned_recompose(const PolicyContext& context);
// Whether a family policy prunes optional properties only.
bool needs_partition(const PolicyContext& context);

// Per-tool tests resolve the effective policy, overrides and kind included.
bool tool_pass_through(const PolicyContext& context, const std::string& tool_id);
// One bool per string element of `tool_ids`; other elements are skipped.
JsonValue batch_tool_pass_through(const PolicyContext& context, const JsonValue& tool_ids);
// True when every named tool passes through (also when none is named).
bool request_pass_through(const PolicyContext& context, const JsonValue& tools);

// The elements that must be decomposed: non-objects, objects without a
// usable id ("name" for tools, "id" for catalog entries) and tools that do
// not pass through, in order.
JsonValue tools_for_catalog(const PolicyContext& context, JsonValue tools);
JsonValue entries_for_policy(const PolicyContext& context, JsonValue all_entries);

}  // namespace velthorn::policy
