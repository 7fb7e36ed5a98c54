// Description pruning: tools under the description policies trade their
// descriptions for properties. After the survival filter, such a tool gets
// back the optional property chunks the selection step cut, without any
// "description" member.
#pragma once

#include "core/json/value.hpp"
#include "core/policy/policy_context.hpp"
#include "core/settings/path_config.hpp"

namespace velthorn::policy {

// Removes every member named "description", at any depth (a property
// named "description" included).
void strip_description_key(JsonValue& value);
// Whether a member named "description" occurs at any depth.
bool has_description_key(const JsonValue& value);
// Strips the entry's "content" when it has one.
void strip_descriptions_in_chunk_content(JsonValue& entry);

// `entries` (a list; anything else counts as empty) extended with the
// chunks the description policies call for, taken from the complete
// chunks in build_catalog["json"]. Tools are visited in the order of their
// root chunks in the build catalog, so a request always gives one list.
JsonValue append_description_reinstate_entries(const PolicyContext& context, JsonValue entries,
                                               const JsonValue& build_catalog, const PathConfig& paths);
// The same from the build catalog's "json" list alone (nullptr: none).
JsonValue append_description_reinstate_entries(const PolicyContext& context, JsonValue entries,
                                               const JsonArray* build_json, const PathConfig& paths);

}  // namespace velthorn::policy
