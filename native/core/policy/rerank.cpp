/*
 * Decides which chunk entries survive into the recomposition. Every keep decision goes through
 * survives, which accepts only optional chunks. A path named by a model wins first; otherwise
 * optional_chunk_survives_score applies the tool's scoring policy and threshold.
 * filter_recompose_json_entries also keeps root chunks, and append_rerank_fallback_chunks adds
 * back a tool's best-scored chunks while recording their paths in the caller's set.
 */
#include "core/policy/rerank.hpp"

#include <algorithm>
#include <vector>

#include "core/policy/chunk_classification.hpp"
#include "core/policy/name_text.hpp"

namespace velthorn::policy {

double numeric_score(const JsonValue& entry) {
  const JsonValue* score = entry.get("score");
  if (!score) return 0.0;
  // Booleans, strings and other kinds give 0.0, as a missing score does.
  switch (score->kind()) {
    case JsonValue::Kind::UInt:
      return static_cast<double>(score->as_uint());
    case JsonValue::Kind::Int:
      return static_cast<double>(score->as_int());
    case JsonValue::Kind::Double:
      return score->as_double();
    default:
      return 0.0;
  }
}

namespace {

bool survives(const PolicyContext& context, const JsonValue& entry, const ChunkInfo& info,
              const std::optional<PathSet>& llm_paths, double rerank_score, const PathConfig& paths) {
  // Root chunks fail here; filter_recompose_json_entries keeps them by its own test.
  if (info.role != ChunkRole::Optional) return false;
  // An empty named set counts as no model selection, so scoring decides.
  if (llm_paths && !llm_paths->empty()) {
    // An entry without a file_path is looked up as the empty text.
    if (llm_paths->contains(member_text(entry, "file_path").value_or(std::string()))) return true;
  }
  return optional_chunk_survives_score(context, entry, root_tool_id(entry, info, paths), rerank_score);
}

}  // namespace

bool optional_chunk_survives_score(const PolicyContext& context, const JsonValue& entry, std::string_view tool_id,
                                   double rerank_score) {
  // Under prune_all every optional chunk survives. Under prune_optional the comparison is
  // inclusive: with threshold 0.5, a score of 0.5 survives and 0.49 does not, and a missing score
  // (0.0) survives only at a threshold of 0 or below. Any other scoring policy drops the chunk.
  switch (scoring_policy(effective_policy(context, tool_id))) {
    case ToolPolicy::PruneAll:
      return true;
    case ToolPolicy::PruneOptional:
      return numeric_score(entry) >= rerank_score;
    default:
      return false;
  }
}

bool optional_leaf_survived_rerank(const JsonValue& item, const PolicyContext& context,
                                   std::optional<double> rerank_score,
                                   const std::optional<PathSet>& llm_selected_paths, const PathConfig& paths,
                                   const RuntimeConfig& runtime) {
  return survives(context, item, chunk_info(item, paths), llm_selected_paths,
                  rerank_score.value_or(runtime.rerank_score), paths);
}

JsonValue filter_recompose_json_entries(JsonValue json_list, const PolicyContext& context,
                                        std::optional<double> rerank_score,
                                        const std::optional<PathSet>& llm_selected_paths, const PathConfig& paths,
                                        const RuntimeConfig& runtime) {
  JsonArray* list = json_list.if_array();
  if (!list) return JsonValue(JsonArray());
  // The threshold is resolved once for the whole list.
  double threshold = rerank_score.value_or(runtime.rerank_score);
  std::erase_if(*list, [&](const JsonValue& entry) {
    ChunkInfo info = chunk_info(entry, paths);
    return info.role != ChunkRole::Root && !survives(context, entry, info, llm_selected_paths, threshold, paths);
  });
  return json_list;
}

void append_rerank_fallback_chunks(JsonArray& result, PathSet& present, std::vector<const JsonValue*> candidates,
                                   uint64_t k) {
  // Scores are never NaN: values from Python and parsed texts turn NaN into null.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const JsonValue* a, const JsonValue* b) { return numeric_score(*a) > numeric_score(*b); });
  // The cut to k comes before the path check. With k = 2 and the best candidate's path already
  // present, only one chunk is appended; k = 0 appends nothing. The candidates vector is a copy,
  // so sorting leaves the caller's order alone.
  if (candidates.size() > k) candidates.resize(k);
  for (const JsonValue* candidate : candidates) {
    std::optional<std::string> path = member_text(*candidate, "file_path");
    // A candidate without a file_path is never appended. Each appended entry is a copy, and its
    // path goes into present, so a later call with the same set cannot append it again.
    if (path && present.insert(*path).second) result.push_back(*candidate);
  }
}

}  // namespace velthorn::policy
