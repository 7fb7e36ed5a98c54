// The policy values and contexts from Python.

#include "core/policy/policy_context.hpp"
#include "core/policy/tool_policy.hpp"
#include "python/policy/context_arg.hpp"
#include "python/support/bind.hpp"

namespace velthorn::py {

namespace {

// effective_policy binds effective_policy_text under a shorter Python name and keeps the
// interpreter lock; ConvertOrder<1, 0> converts tool_id before ctx. is_description_policy and
// scoring_policy likewise bind the text-taking core functions under shorter names.
const Family kPolicyFunctions({
    bind<&policy::tool_policies>("tool_policies", {}),
    bind<&policy::policy_context_from_values>("policy_context_from_values", {{"config"}}),
    bind<&policy::effective_policy_text, Lock::Held, ConvertOrder<1, 0>>("effective_policy", {{"ctx"}, {"tool_id"}}),
    bind<&policy::is_description_policy_text>("is_description_policy", {{"policy"}}),
    bind<&policy::scoring_policy_of_text>("scoring_policy", {{"policy"}}),
});

}  // namespace

}  // namespace velthorn::py
