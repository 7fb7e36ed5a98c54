/*
 * Builds and queries a request's policy context. defaults reads the runtime family policies.
 * with_overrides and policy_context_from_values start from those defaults, replace what they are
 * given and never set the forced kind. effective_policy resolves one tool by override, then forced
 * kind, then the id's prefix; counts_as_mcp uses only the last two steps.
 */
#include "core/policy/policy_context.hpp"

namespace velthorn::policy {

PolicyContext PolicyContext::defaults(const RuntimeConfig& runtime) {
  PolicyContext context;
  // A runtime text that does not parse falls back to the same policy as the struct's member
  // defaults.
  context.system_policy = parse_tool_policy(runtime.default_system_policy).value_or(ToolPolicy::PruneOptional);
  context.mcp_policy = parse_tool_policy(runtime.default_mcp_policy).value_or(ToolPolicy::PruneAll);
  return context;
}

PolicyContext PolicyContext::with_overrides(const RuntimeConfig& runtime, std::optional<ToolPolicy> system_policy,
                                            std::optional<ToolPolicy> mcp_policy, PerToolPolicies per_tool) {
  PolicyContext context = defaults(runtime);
  if (system_policy) context.system_policy = *system_policy;
  if (mcp_policy) context.mcp_policy = *mcp_policy;
  context.per_tool = std::move(per_tool);
  return context;
}

ToolPolicy effective_policy(const PolicyContext& context, std::string_view tool_id) {
  // The emptiness check avoids hashing the id when there are no overrides. find takes the
  // string_view directly through the transparent hash and std::equal_to<>.
  if (!context.per_tool.empty()) {
    auto found = context.per_tool.find(tool_id);
    if (found != context.per_tool.end()) return found->second;
  }
  // A forced kind replaces the prefix test for every tool without an override.
  if (context.tool_kind) return *context.tool_kind == ToolKind::System ? context.system_policy : context.mcp_policy;
  return is_mcp_tool_id(tool_id) ? context.mcp_policy : context.system_policy;
}

std::string effective_policy_text(const PolicyContext& context, const std::string& tool_id) {
  return std::string(policy_text(effective_policy(context, tool_id)));
}

bool counts_as_mcp(const PolicyContext& context, std::string_view tool_id) {
  if (context.tool_kind) return *context.tool_kind == ToolKind::Mcp;
  return is_mcp_tool_id(tool_id);
}

bool needs_description_reinstate(const PolicyContext& context) {
  if (is_description_policy(context.system_policy) || is_description_policy(context.mcp_policy)) return true;
  // Overrides are checked whatever tool they name, so one description override is enough.
  for (const auto& [tool_id, policy] : context.per_tool)
    if (is_description_policy(policy)) return true;
  return false;
}

namespace {

std::optional<ToolPolicy> policy_value(const JsonValue* value) {
  const std::string* text = value ? value->if_string() : nullptr;
  // A missing value, a non-string or a text that parse_tool_policy rejects gives nothing, so the
  // caller keeps its current policy.
  return text ? parse_tool_policy(*text) : std::nullopt;
}

}  // namespace

PolicyContext policy_context_from_values(const JsonValue& config, const RuntimeConfig& runtime) {
  PolicyContext context = PolicyContext::defaults(runtime);
  const JsonValue* pruning = config.get("pruning");
  const JsonValue* tools = pruning ? pruning->get("tools") : nullptr;
  const JsonObject* policy = tools ? tools->object_at("policy") : nullptr;
  // Any step of the path that is missing or of the wrong kind leaves the defaults untouched.
  if (!policy) return context;
  if (auto system = policy_value(policy->find("system_tool"))) context.system_policy = *system;
  if (auto mcp = policy_value(policy->find("mcp_tool"))) context.mcp_policy = *mcp;
  if (const JsonValue* per_tool = policy->find("per_tool")) {
    if (const JsonObject* overrides = per_tool->if_object()) {
      for (const JsonMember& member : *overrides)
        if (auto parsed = policy_value(&member.value)) context.per_tool[member.key] = *parsed;
    }
  }
  return context;
}

}  // namespace velthorn::policy
