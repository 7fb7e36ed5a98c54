// Rerank survival from Python: the threshold is converted first, then the
// context, then the entries, then the paths a language model named.

#include "core/policy/rerank.hpp"
#include "python/policy/context_arg.hpp"
#include "python/policy/paths_arg.hpp"
#include "python/support/bind.hpp"

namespace velthorn::py {

namespace {

using namespace policy;

const Family kRerankFunctions({
    bind<&filter_recompose_json_entries, Lock::Held, ConvertOrder<2, 1, 0, 3>>(
        "filter_recompose_json_entries",
        {{"json_list"}, {"ctx"}, {"rerank_score", "None"}, {"llm_selected_paths", "None"}}),
    bind<&optional_leaf_survived_rerank, Lock::Held, ConvertOrder<2, 1, 0, 3>>(
        "optional_leaf_survived_rerank", {{"item"}, {"ctx"}, {"rerank_score", "None"}, {"llm_selected_paths", "None"}}),
});

}  // namespace

}  // namespace velthorn::py
