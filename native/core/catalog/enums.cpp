/*
 * Gathers enum values by recursing through arrays and objects, appending each object's "enum"
 * elements to one shared output before descending into its members.
 */
#include "core/catalog/enums.hpp"

namespace velthorn {

void collect_enums_into(const JsonValue& value, JsonArray& out) {
  if (const JsonArray* array = value.if_array()) {
    for (const JsonValue& e : *array)
      if (e.is_array() || e.is_object()) collect_enums_into(e, out);
    return;
  }
  const JsonObject* object = value.if_object();
  if (!object) return;
  // The member loop then also descends into this enum array, so objects nested inside it are
  // searched too.
  if (const JsonArray* values = value.array_at("enum")) out.insert(out.end(), values->begin(), values->end());
  for (const JsonMember& m : *object)
    if (m.value.is_array() || m.value.is_object()) collect_enums_into(m.value, out);
}

JsonArray collect_enums(const JsonValue& schema) {
  JsonArray out;
  collect_enums_into(schema, out);
  return out;
}

}  // namespace velthorn
