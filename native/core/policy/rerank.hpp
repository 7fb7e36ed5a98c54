// Which chunk entries go into the recomposition after the selection step,
// and the fallback that takes back a tool's best-scored optional chunks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/json/value.hpp"
#include "core/policy/policy_context.hpp"
#include "core/settings/path_config.hpp"
#include "core/settings/runtime_config.hpp"

namespace velthorn::policy {

// Paths a language model named; compared exactly with "file_path" texts.
using PathSet = std::unordered_set<std::string>;

// "score" as a double (integers rounded to the nearest double); 0.0 when it
// is missing, not a number, or the entry is no object.
double numeric_score(const JsonValue& entry);

// An optional property chunk survives when a model named its path, or its
// tool's scoring policy is prune_all, or prune_optional with a score at or
// above the threshold (the runtime rerank_score when none is given).
bool optional_leaf_survived_rerank(const JsonValue& item, const PolicyContext& context,
                                   std::optional<double> rerank_score,
                                   const std::optional<PathSet>& llm_selected_paths, const PathConfig& paths,
                                   const RuntimeConfig& runtime);

// Whether an optional property chunk of `tool_id` survives on its score
// alone (no model named it): its tool's scoring policy is prune_all, or
// prune_optional with a score at or above `rerank_score`.
bool optional_chunk_survives_score(const PolicyContext& context, const JsonValue& entry, std::string_view tool_id,
                                   double rerank_score);

// Root chunks and surviving optional chunks, in input order; everything
// else is dropped. A non-list counts as empty.
JsonValue filter_recompose_json_entries(JsonValue json_list, const PolicyContext& context,
                                        std::optional<double> rerank_score,
                                        const std::optional<PathSet>& llm_selected_paths, const PathConfig& paths,
                                        const RuntimeConfig& runtime);

// The fallback for one tool: appends to `result` the `k` best-scored of
// the tool's optional chunks in the scored list (`candidates`, in list
// order; highest score first, ties in list order) whose paths are not in
// `present` yet. A candidate skipped for its path still counts towards k.
void append_rerank_fallback_chunks(JsonArray& result, PathSet& present, std::vector<const JsonValue*> candidates,
                                   uint64_t k);

}  // namespace velthorn::policy
