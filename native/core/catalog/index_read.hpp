// Small readers of catalogs: an index rebuilt from a JSON value, the tool
// count of a catalog in any of its shapes, and the two metadata files read
// back from an index.
#pragma once

#include <cstdint>

#include "core/catalog/catalog_index.hpp"
#include "core/json/value.hpp"
#include "core/settings/path_config.hpp"

namespace velthorn {

// {"tools": [...], "files": {key: text}}; members of the wrong type are
// ignored and file values that are not strings dropped. Never fails.
CatalogIndex catalog_index_from_value(const JsonValue& value);
CatalogIndex catalog_index_from_value(JsonValue&& value);

// The length of a non-empty "tools" array, else the number of distinct
// tool ids among the "json" file entries, else 0.
uint64_t catalog_tool_count(const JsonValue& data, const PathConfig& paths);

// {"decomposed": parsed decomposed metadata, "full": parsed full metadata};
// null for a missing or unparsable file.
JsonValue tool_schema_metadata(const CatalogIndex& index);

}  // namespace velthorn
