// The enum values of a schema, which become the catalog's enum value files.
#pragma once

#include "core/json/value.hpp"

namespace velthorn {

// Every value of every "enum" array found in `schema`, depth first, object
// members in key order; repeated values are kept.
JsonArray collect_enums(const JsonValue& schema);
// The same, appended to `out`.
void collect_enums_into(const JsonValue& schema, JsonArray& out);

}  // namespace velthorn
