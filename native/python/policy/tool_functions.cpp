// Tool classification, pass-through, stashing and required enum values
// from Python.

#include "core/policy/pass_through.hpp"
#include "core/policy/required_enums.hpp"
#include "core/policy/tool_lists.hpp"
#include "python/policy/context_arg.hpp"
#include "python/support/bind.hpp"
#include "python/support/dict_arg.hpp"
#include "python/support/pair_result.hpp"

namespace velthorn::py {

namespace {

using namespace policy;

// Most Python names match their core functions, but is_non_system_tool_id is bound to
// is_mcp_tool_id and required_enum_values_by_tool to required_enum_values_by_tool_value.
// tool_pass_through keeps the interpreter lock, and ConvertOrder<1, 0> converts tool_id (index 1)
// before ctx. merge_tools_preserving_order uses ConvertOrder<1, 2, 0>: pruned_by_name is converted
// first, then stashed_by_name, and original last. The stash and restore functions come in separate
// pairs for system tools and mcp tools. The enum value functions each take a single data argument,
// and the ctx-only predicates each take just the context.
const Family kToolFunctions({
    bind<&tool_pass_through, Lock::Held, ConvertOrder<1, 0>>("tool_pass_through", {{"ctx"}, {"tool_id"}}),
    bind<&batch_tool_pass_through>("batch_tool_pass_through", {{"ctx"}, {"tool_ids"}}),
    bind<&request_pass_through>("request_pass_through", {{"ctx"}, {"tools"}}),
    bind<&full_pass_through>("full_pass_through", {{"ctx"}}),
    bind<&is_mcp_tool_id>("is_non_system_tool_id", {{"tool_id"}}),
    bind<&is_system_tool_id>("is_system_tool_id", {{"tool_id"}}),
    bind<&stash_system_tools>("stash_system_tools", {{"tools"}}),
    bind<&restore_system_tools>("restore_system_tools", {{"stash"}}),
    bind<&stash_mcp_tools>("stash_mcp_tools", {{"tools"}}),
    bind<&restore_mcp_tools>("restore_mcp_tools", {{"stash"}}),
    // Both dicts are checked and converted before the tool list.
    bind<&merge_tools_preserving_order, Lock::Held, ConvertOrder<1, 2, 0>>(
        "merge_tools_preserving_order", {{"original"}, {"pruned_by_name"}, {"stashed_by_name"}}),
    bind<&split_anthropic_tools>("split_anthropic_tools", {{"tools"}}),
    bind<&entries_for_policy>("entries_for_policy", {{"ctx"}, {"all_entries"}}),
    bind<&tools_for_catalog>("tools_for_catalog", {{"ctx"}, {"tools"}}),
    bind<&system_required_enum_values>("system_required_enum_values", {{"data"}}),
    bind<&mcp_required_enum_values>("mcp_required_enum_values", {{"data"}}),
    bind<&required_enum_values_by_tool_value>("required_enum_values_by_tool", {{"data"}}),
    bind<&needs_partition>("needs_partition", {{"ctx"}}),
    bind<&needs_pruned_recompose>("needs_pruned_recompose", {{"ctx"}}),
    bind<&system_tools_pass_through>("system_tools_pass_through", {{"ctx"}}),
    bind<&mcp_tools_pass_through>("mcp_tools_pass_through", {{"ctx"}}),
    bind<&anthropic_tool_is_system>("anthropic_tool_is_system", {{"tool"}}),
    bind<&anthropic_tool_is_mcp>("anthropic_tool_is_mcp", {{"tool"}}),
});

}  // namespace

}  // namespace velthorn::py
