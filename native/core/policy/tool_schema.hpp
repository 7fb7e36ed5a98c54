// The input schema of a tool definition, root record or chunk content, and
// whether it declares any property.
#pragma once

#include "core/json/value.hpp"

namespace velthorn::policy {

// "inputSchema" when that member exists (whatever its type), otherwise
// "input_schema"; nullptr when neither exists or the value is no object.
const JsonValue* tool_schema(const JsonValue& object);

// True for a missing schema, a non-object, an empty object, a schema
// without "properties", or "properties" null or an empty object. A
// non-empty object or a value of any other type counts as properties.
bool schema_properties_empty(const JsonValue* schema);

}  // namespace velthorn::policy
