/*
 * Rewrites enum arrays anywhere in a JSON tree. Each array splits into values in the keep set,
 * which stay first in their original order, and scored candidates. The candidates are merge-sorted
 * best first and then cut by filter_items. Both the scores and the keep set are matched on
 * value_to_string of each value, and enum_value_texts walks the tree the same way to list those
 * texts.
 */
#include "core/retrieval/enum_filter.hpp"

#include <algorithm>

#include "core/json/text.hpp"

namespace velthorn {

namespace {

using Scored = std::vector<std::pair<JsonValue, double>>;

// Stable merge sort, best score first. A NaN score compares neither higher
// nor lower than anything; unlike the library sorts, a merge stays well
// defined (and in bounds) with such a comparison.
void sort_best_first(Scored& items, Scored& buffer, size_t lo, size_t hi) {
  // A range of fewer than two elements is already sorted.
  if (hi - lo < 2) return;
  size_t mid = lo + (hi - lo) / 2;
  sort_best_first(items, buffer, lo, mid);
  sort_best_first(items, buffer, mid, hi);
  size_t i = lo, j = mid, k = lo;
  while (i < mid && j < hi) {
    // The right one goes first only when strictly better.
    if (items[j].second > items[i].second)
      buffer[k++] = std::move(items[j++]);
    else
      buffer[k++] = std::move(items[i++]);
  }
  while (i < mid) buffer[k++] = std::move(items[i++]);
  while (j < hi) buffer[k++] = std::move(items[j++]);
  // The caller sizes `buffer` to the whole list, and each call copies back only its own slice from
  // lo to hi.
  for (size_t n = lo; n < hi; ++n) items[n] = std::move(buffer[n]);
}

JsonArray filter_enum(JsonArray values, const ScoreMap& scores, const TextSet* keep, double enum_score) {
  // An empty array comes back unchanged.
  if (values.empty()) return values;
  JsonArray kept;
  Scored candidates;
  candidates.reserve(values.size());
  for (JsonValue& v : values) {
    std::string text = value_to_string(v);
    // A kept value bypasses both the scoring and the cut.
    if (keep && keep->contains(text)) {
      kept.push_back(std::move(v));
      continue;
    }
    auto score = scores.find(text);
    // A value missing from the scores counts as 0.0.
    candidates.emplace_back(std::move(v), score == scores.end() ? 0.0 : score->second);
  }
  Scored buffer(candidates.size());
  sort_best_first(candidates, buffer, 0, candidates.size());
  JsonArray selected = filter_items(std::move(candidates), enum_score);
  for (JsonValue& v : selected) kept.push_back(std::move(v));
  return kept;
}

}  // namespace

// Example with enum_score 0.5: sorted scores [0.9, 0.7, 0.6, 0.2] keep the first three, since
// every head score reaches 0.5. Sorted scores [0.9, 0.4, 0.3, 0.2] also keep the first three,
// because the head fails and so exactly the head is kept. A NaN in the head makes it fail.
JsonArray filter_items(Scored scored, double enum_score) {
  size_t head = std::min(scored.size(), kEnumHeadSize);
  bool head_reaches = true;
  for (size_t i = 0; i < head; ++i)
    if (!(scored[i].second >= enum_score)) head_reaches = false;
  JsonArray out;
  for (size_t i = 0; i < scored.size(); ++i) {
    // With fewer than three items the head is the whole list; an empty list yields an empty
    // result.
    if (head_reaches ? scored[i].second >= enum_score : i < head) out.push_back(std::move(scored[i].first));
  }
  return out;
}

void filter_and_sort_enums(JsonValue& value, const ScoreMap& scores, const TextSet* keep, double enum_score) {
  if (JsonArray* array = value.if_array()) {
    for (JsonValue& element : *array) filter_and_sort_enums(element, scores, keep, enum_score);
    return;
  }
  JsonObject* object = value.if_object();
  if (!object) return;
  for (JsonMember& m : *object) {
    // An "enum" member is never searched deeper, and a non-array value under it is left untouched.
    if (m.key == "enum") {
      if (JsonArray* values = m.value.if_array()) *values = filter_enum(std::move(*values), scores, keep, enum_score);
      continue;
    }
    filter_and_sort_enums(m.value, scores, keep, enum_score);
  }
}

// Uses the same traversal as filter_and_sort_enums, listing every enum value's text, keep-set
// values included.
void enum_value_texts(const JsonValue& value, std::vector<std::string>& out) {
  if (const JsonArray* array = value.if_array()) {
    for (const JsonValue& element : *array) enum_value_texts(element, out);
    return;
  }
  const JsonObject* object = value.if_object();
  if (!object) return;
  for (const JsonMember& m : *object) {
    if (m.key == "enum") {
      if (const JsonArray* values = m.value.if_array())
        for (const JsonValue& v : *values) out.push_back(value_to_string(v));
      continue;
    }
    enum_value_texts(m.value, out);
  }
}

}  // namespace velthorn
