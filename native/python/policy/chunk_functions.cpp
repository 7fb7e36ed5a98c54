// Chunk classification from Python: one entry (or a list) per call.

#include "core/policy/chunk_classification.hpp"
#include "python/support/bind.hpp"

namespace velthorn::py {

namespace {

using namespace policy;

// Binds the thirteen chunk classifiers; each takes one argument named item, except
// classify_optional_chunks_batch, which takes items. Initialisation fails with SystemError when
// one of these names is missing from the registration order or is declared by a second binding, so
// a renamed or added binding needs a matching entry there.
const Family kChunkFunctions({
    bind<&is_decomposed_tool_root_chunk>("is_decomposed_tool_root_chunk", {{"item"}}),
    bind<&is_decomposed_optional_property_chunk>("is_decomposed_optional_property_chunk", {{"item"}}),
    bind<&root_tool_id_from_chunk>("root_tool_id_from_chunk", {{"item"}}),
    bind<&chunk_tool_id>("chunk_tool_id", {{"item"}}),
    bind<&is_system_chunk>("is_system_chunk", {{"item"}}),
    bind<&is_non_system_chunk>("is_non_system_chunk", {{"item"}}),
    bind<&is_system_root_chunk>("is_system_root_chunk", {{"item"}}),
    bind<&is_mcp_root_chunk>("is_mcp_root_chunk", {{"item"}}),
    bind<&is_system_optional_chunk>("is_system_optional_chunk", {{"item"}}),
    bind<&is_mcp_optional_chunk>("is_mcp_optional_chunk", {{"item"}}),
    bind<&classify_optional_chunks_batch>("classify_optional_chunks_batch", {{"items"}}),
    bind<&root_chunk_properties_empty>("root_chunk_properties_empty", {{"item"}}),
    bind<&is_direct_root_optional_property_chunk>("is_direct_root_optional_property_chunk", {{"item"}}),
});

}  // namespace

}  // namespace velthorn::py
