// One request's policies: a policy per tool family, per-tool overrides and
// an optional forced tool kind. A plain value, copied freely; a context
// never changes when the runtime settings change later.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/json/value.hpp"
#include "core/policy/tool_policy.hpp"
#include "core/settings/runtime_config.hpp"
#include "core/text_hash.hpp"

namespace velthorn::policy {

using PerToolPolicies = std::unordered_map<std::string, ToolPolicy, TextHash, std::equal_to<>>;

struct PolicyContext {
  PerToolPolicies per_tool;
  ToolPolicy system_policy = ToolPolicy::PruneOptional;
  ToolPolicy mcp_policy = ToolPolicy::PruneAll;
  std::optional<ToolKind> tool_kind;

  // The runtime default policies, where they parse; prune_optional and
  // prune_all otherwise.
  static PolicyContext defaults(const RuntimeConfig& runtime);
  // The defaults with the given family policies where present, the given
  // overrides and no kind.
  static PolicyContext with_overrides(const RuntimeConfig& runtime, std::optional<ToolPolicy> system_policy,
                                      std::optional<ToolPolicy> mcp_policy, PerToolPolicies per_tool);
};

// Override first, then the forced kind, then the "mcp__" prefix.
ToolPolicy effective_policy(const PolicyContext& context, std::string_view tool_id);
std::string effective_policy_text(const PolicyContext& context, const std::string& tool_id);

// Whether the tool counts as an MCP tool when its family matters for the
// pinned enum values: the forced kind decides, else the id's prefix;
// overrides never change the family.
bool counts_as_mcp(const PolicyContext& context, std::string_view tool_id);

// Whether a family policy or any override is a description policy.
bool needs_description_reinstate(const PolicyContext& context);

// A context from a configuration document: "pruning" -> "tools" -> "policy"
// with "system_tool", "mcp_tool" and "per_tool"; anything of the wrong
// shape or not naming a policy leaves the defaults.
PolicyContext policy_context_from_values(const JsonValue& config, const RuntimeConfig& runtime);

}  // namespace velthorn::policy
