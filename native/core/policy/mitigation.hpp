// Repairing tools left without parameters: a tool whose properties are all
// optional keeps an empty root chunk, so when the selection step kept none
// of its optional chunks the recomposed tool offers no parameters although
// the submitted tool had some. After a scored stage the best-scored
// optional chunks come back; after a language-model stage, which has no
// scores, the tool is dropped instead.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/catalog/catalog_index.hpp"
#include "core/json/value.hpp"
#include "core/policy/policy_context.hpp"
#include "core/settings/path_config.hpp"
#include "core/settings/runtime_config.hpp"

namespace velthorn::policy {

// The index holds the tool's root file and it declares no properties (an
// unparsable root file counts as empty); false without a root file.
bool tool_id_has_empty_decomposed_root(const CatalogIndex& index, std::string_view tool_id, const PathConfig& paths);
// The submitted schema (from the full schema file, else the tool entries)
// declares no properties, or no submitted schema can be found.
bool tool_id_had_empty_original_root_properties(const CatalogIndex& index, std::string_view tool_id,
                                                const PathConfig& paths);

// The optional chunks of the tool in `items` that lie directly below its
// directory, in input order.
JsonValue direct_root_optional_chunks_for_tool(const JsonValue& items, const std::string& tool_id,
                                               const PathConfig& paths);

// `entries` with the fallback chunks of the tools that need them after a
// "rerank" or "bm25" stage, or without the chunks of such tools after an
// "llm" stage; unchanged for any other last stage. Tools are visited in
// the order of their root chunks in `entries`.
JsonValue mitigate_empty_optional_properties(JsonValue entries, const CatalogIndex& index, const PolicyContext& context,
                                             const std::optional<JsonValue>& post_rerank_scored,
                                             const std::vector<std::string>& pipeline, const PathConfig& paths,
                                             const RuntimeConfig& runtime);

// `tools` without the recomposed tools that came out without properties
// although the submitted tool had some, under prune_optional or prune_all.
JsonValue drop_recomposed_tools_with_empty_properties(JsonValue tools, const CatalogIndex& index,
                                                      const PolicyContext& context, const PathConfig& paths);

}  // namespace velthorn::policy
