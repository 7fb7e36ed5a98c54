// Empty-optional mitigation from Python.

#include "core/policy/mitigation.hpp"
#include "python/catalog/catalog_index_arg.hpp"
#include "python/policy/context_arg.hpp"
#include "python/support/bind.hpp"

namespace velthorn::py {

namespace {

using namespace policy;

// Each binding keeps the interpreter lock while its core function runs. ConvertOrder lists the
// Python parameters in the order their conversions run: mitigate_empty_optional_properties
// converts ctx (index 2) first, then entries, catalog_index, post_rerank_scored and pipeline.
// drop_recomposed_tools_with_empty_properties also converts ctx first, and the three single-tool
// lookups convert tool_id (index 1) before items or catalog_index.
const Family kMitigationFunctions({
    bind<&mitigate_empty_optional_properties, Lock::Held, ConvertOrder<2, 0, 1, 3, 4>>(
        "mitigate_empty_optional_properties",
        {{"entries"}, {"catalog_index"}, {"ctx"}, {"post_rerank_scored"}, {"pipeline"}}),
    bind<&drop_recomposed_tools_with_empty_properties, Lock::Held, ConvertOrder<2, 0, 1>>(
        "drop_recomposed_tools_with_empty_properties", {{"tools"}, {"catalog_index"}, {"ctx"}}),
    bind<&direct_root_optional_chunks_for_tool, Lock::Held, ConvertOrder<1, 0>>("direct_root_optional_chunks_for_tool",
                                                                     {{"items"}, {"tool_id"}}),
    bind<&tool_id_has_empty_decomposed_root, Lock::Held, ConvertOrder<1, 0>>("tool_id_has_empty_decomposed_root",
                                                                  {{"catalog_index"}, {"tool_id"}}),
    bind<&tool_id_had_empty_original_root_properties, Lock::Held, ConvertOrder<1, 0>>(
        "tool_id_had_empty_original_root_properties", {{"catalog_index"}, {"tool_id"}}),
});

}  // namespace

}  // namespace velthorn::py
