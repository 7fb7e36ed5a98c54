/*
 * Converts tool policies and tool kinds between their enum values and their exact text forms, and
 * maps each policy to the base policy used for scoring. Policy texts live in one table indexed by
 * the enum's underlying value, so parsing and printing both rely on the table order matching the
 * enum. The string-taking helpers parse first, so unknown text is rejected or reads as false.
 */
#include "core/policy/tool_policy.hpp"

#include <array>

namespace velthorn::policy {

namespace {

// The order must match ToolPolicy's enumerators: index i holds the text of the enumerator whose
// value is i.
constexpr std::array<std::string_view, 5> kPolicyTexts = {
    "always_include", "prune_optional", "prune_all", "prune_optional_descriptions", "prune_all_descriptions",
};

}  // namespace

std::optional<ToolPolicy> parse_tool_policy(std::string_view text) {
  for (size_t i = 0; i < kPolicyTexts.size(); ++i)
    if (kPolicyTexts[i] == text) return static_cast<ToolPolicy>(i);
  return std::nullopt;
}

std::string_view policy_text(ToolPolicy policy) { return kPolicyTexts[static_cast<size_t>(policy)]; }

std::optional<ToolKind> parse_tool_kind(std::string_view text) {
  if (text == "system") return ToolKind::System;
  if (text == "mcp") return ToolKind::Mcp;
  return std::nullopt;
}

std::string_view kind_text(ToolKind kind) { return kind == ToolKind::System ? "system" : "mcp"; }

// For example, PruneAllDescriptions scores as PruneAll, while the three base policies map to
// themselves.
ToolPolicy scoring_policy(ToolPolicy policy) {
  switch (policy) {
    case ToolPolicy::PruneOptionalDescriptions:
      return ToolPolicy::PruneOptional;
    case ToolPolicy::PruneAllDescriptions:
      return ToolPolicy::PruneAll;
    default:
      return policy;
  }
}

bool is_description_policy(ToolPolicy policy) {
  return policy == ToolPolicy::PruneOptionalDescriptions || policy == ToolPolicy::PruneAllDescriptions;
}

bool is_optional_pruning(ToolPolicy policy) { return scoring_policy(policy) == ToolPolicy::PruneOptional; }

std::vector<std::string> tool_policies() { return {kPolicyTexts.begin(), kPolicyTexts.end()}; }

Result<std::string> scoring_policy_of_text(const std::string& policy) {
  std::optional<ToolPolicy> parsed = parse_tool_policy(policy);
  if (!parsed) return value_error("invalid policy: " + policy);
  return std::string(policy_text(scoring_policy(*parsed)));
}

bool is_description_policy_text(const std::string& policy) {
  std::optional<ToolPolicy> parsed = parse_tool_policy(policy);
  return parsed && is_description_policy(*parsed);
}

}  // namespace velthorn::policy
