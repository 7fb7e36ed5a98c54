// Which chunk entries go into the recomposition after the selection step,
// and the fallback that takes back a tool's best-scored optional chunks.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/json/value.hpp"
#include "core/policy/policy_context.hpp"
#include "core/settings/path_config.hpp"

namespace velthorn::policy {

// Paths a language model named; compared exactly with "file_path" texts.
using PathSet = std::unordered_set<std::string>;

// "score" as a double (integers rounded to the nearest double); 0.0 when it
// is missing, not a number, or the entry is no object.
double entry_score(const JsonValue& entry);

// An optional property chunk survives when a model named its path, or its
// tool's scoring policy is prune_all, or prune_optional with a score at or
// above the threshold. `llm_paths` may be null.
bool optional_leaf_survived_rerank(const PolicyContext& context, const JsonValue& entry, const PathSet* llm_paths,
                                   double rerank_score, const PathConfig& paths);

// Root chunks and surviving optional chunks, in input order; everything
// else is dropped. A non-list counts as empty.
JsonValue filter_recompose_json_entries(const PolicyContext& context, JsonValue entries, const PathSet* llm_paths,
                                        double rerank_score, const PathConfig& paths);

// The fallback for one tool: appends to `result` the `k` best-scored of
// the tool's optional chunks in the scored list (`candidates`, in list
// order; highest score first, ties in list order) whose paths are not in
// `present` yet. A candidate skipped for its path still counts towards k.
void append_rerank_fallback_chunks(JsonArray& result, PathSet& present, std::vector<const JsonValue*> candidates,
                                   uint64_t k);

}  // namespace velthorn::policy
