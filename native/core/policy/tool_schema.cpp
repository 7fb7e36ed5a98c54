/*
 * Finds a tool's input schema under either spelling of its key and tests whether that schema
 * declares any properties.
 */
#include "core/policy/tool_schema.hpp"

namespace velthorn::policy {

const JsonValue* tool_schema(const JsonValue& object) {
  const JsonValue* schema = object.get("inputSchema");
  // An existing inputSchema of a non-object type blocks the fallback to input_schema.
  if (!schema) schema = object.get("input_schema");
  return schema && schema->is_object() ? schema : nullptr;
}

bool schema_properties_empty(const JsonValue* schema) {
  const JsonValue* properties = schema ? schema->get("properties") : nullptr;
  if (!properties || properties->is_null()) return true;
  const JsonObject* object = properties->if_object();
  return object && object->empty();
}

}  // namespace velthorn::policy
