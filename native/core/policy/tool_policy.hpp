// The five request policies and the two tool families.
//
// A policy's text form is its only external form: parsing is exact and
// case-sensitive, and any other text is not a policy. The two description
// policies score like their base policy and additionally trade descriptions
// for properties.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace velthorn::policy {

enum class ToolPolicy : uint8_t {
  AlwaysInclude,
  PruneOptional,
  PruneAll,
  PruneOptionalDescriptions,
  PruneAllDescriptions,
};

enum class ToolKind : uint8_t { System, Mcp };

std::optional<ToolPolicy> parse_tool_policy(std::string_view text);
std::string_view policy_text(ToolPolicy policy);
std::optional<ToolKind> parse_tool_kind(std::string_view text);
std::string_view kind_text(ToolKind kind);

// The base policy that decides which chunks are scored and kept.
ToolPolicy scoring_policy(ToolPolicy policy);
bool is_description_policy(ToolPolicy policy);
// prune_optional and prune_optional_descriptions.
bool is_optional_pruning(ToolPolicy policy);

// MCP tools are those whose id begins with "mcp__" ("mcp__" itself
// included); every other id, the empty one too, is a system tool's.
inline bool is_mcp_tool_id(std::string_view tool_id) { return tool_id.starts_with("mcp__"); }
inline bool is_system_tool_id(std::string_view tool_id) { return !is_mcp_tool_id(tool_id); }

// The text forms of all five policies, in their order.
std::vector<std::string> tool_policies();
// The scoring policy of a policy text; "invalid policy: {}" for any other text.
Result<std::string> scoring_policy_of_text(const std::string& policy);
// False for every text that is not a description policy's, non-policies included.
bool is_description_policy_text(const std::string& policy);

}  // namespace velthorn::policy
