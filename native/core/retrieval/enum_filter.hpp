// Enum lists of a recomposed tool, shortened and ordered by the scores the
// selection step gave each enum value's Markdown file.
#pragma once

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json/value.hpp"
#include "core/retrieval/text_set.hpp"

namespace velthorn {

// Enum value text (or file path) to score.
using ScoreMap = std::unordered_map<std::string, double, TextHash, std::equal_to<>>;

// Values whose scores must reach the threshold for the threshold to apply,
// and the number kept when they do not.
inline constexpr size_t kEnumHeadSize = 3;

// Rewrites every "enum" array at any depth of `value`: the values of the
// keep set first, in array order, then the others by score, best first
// (stable; an unscored value scores 0.0), cut at `enum_score` when the
// three best reach it, else the three best. An "enum" that is no array is
// neither filtered nor searched.
void filter_and_sort_enums(JsonValue& value, const ScoreMap& scores, const TextSet* keep, double enum_score);

// The texts filter_and_sort_enums looks up in its scores for `value`, in
// the order it meets them (the keep set's too), appended to `out`.
void enum_value_texts(const JsonValue& value, std::vector<std::string>& out);

// The selection among (value, score) pairs sorted best first.
JsonArray filter_items(std::vector<std::pair<JsonValue, double>> scored, double enum_score);

}  // namespace velthorn
