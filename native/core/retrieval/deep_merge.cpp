/*
 * Merges one JSON value onto another, recursing only where both sides are objects; deep_merge
 * copies the base and hands the copy to the in-place version.
 */
#include "core/retrieval/deep_merge.hpp"

namespace velthorn {

void deep_merge_into(JsonValue& base, const JsonValue& overlay) {
  JsonObject* target = base.if_object();
  const JsonObject* source = overlay.if_object();
  if (!target || !source) {
    base = overlay;
    return;
  }
  for (const JsonMember& m : *source) {
    JsonValue* existing = target->find(m.key);
    // Recursion happens only where both members are objects; a scalar or array in the overlay
    // replaces the existing member.
    if (existing && existing->is_object() && m.value.is_object())
      deep_merge_into(*existing, m.value);
    else
      target->set(m.key, m.value);
  }
}

JsonValue deep_merge(const JsonValue& base, const JsonValue& overlay) {
  JsonValue merged = base;
  deep_merge_into(merged, overlay);
  return merged;
}

}  // namespace velthorn
