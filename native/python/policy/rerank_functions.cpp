// Rerank survival from Python: the threshold is converted first, then the
// context, then the entries, then the paths a language model named.

#include "core/policy/rerank.hpp"
#include "python/policy/context_arg.hpp"
#include "python/policy/in_order.hpp"
#include "python/policy/paths_arg.hpp"

namespace velthorn::py {

namespace {

using namespace policy;

const Family kRerankFunctions({
    custom<&in_order<&filter_recompose_json_entries, 2, 1, 0, 3>>(
        "filter_recompose_json_entries",
        {{"json_list"}, {"ctx"}, {"rerank_score", "None"}, {"llm_selected_paths", "None"}}),
    custom<&in_order<&optional_leaf_survived_rerank, 2, 1, 0, 3>>(
        "optional_leaf_survived_rerank", {{"item"}, {"ctx"}, {"rerank_score", "None"}, {"llm_selected_paths", "None"}}),
});

}  // namespace

}  // namespace velthorn::py
