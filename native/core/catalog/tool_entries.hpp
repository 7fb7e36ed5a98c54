// Catalog entries: the small record that describes one tool in a catalog
// ({"full_schema", "id", "server", "summary", "tool"}), made from a tool's
// parts or from an Anthropic-format tool definition.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace velthorn {

// Summaries are cut to this many tokens.
inline constexpr uint64_t kSummaryMaxTokens = 60;

JsonValue prepare_tool_entry(std::string_view server_name, std::string_view name, std::string_view description,
                             JsonValue input_schema);

// Nothing when the tool is not an object with a non-empty string "name".
// The schema is the first present of "input_schema", "inputSchema",
// "parameters", whatever its type.
std::optional<JsonValue> anthropic_tool_to_catalog_entry(const JsonValue& tool);
// The same, taking the schema out of a tool the caller no longer needs.
std::optional<JsonValue> anthropic_tool_to_catalog_entry(JsonValue&& tool);

// Whether an item of a tool list is a catalog entry already: a non-empty
// string "id" and an object "full_schema".
bool is_catalog_entry(const JsonValue& item);

// Appends the enum values of the entry's "full_schema"/"inputSchema".
void collect_entry_enums(const JsonValue& entry, JsonArray& enums);

struct CatalogEntries {
  JsonArray entries;
  JsonArray enums;  // every enum value in walk order, duplicates kept
};

// The entries of all convertible tools, in order; a non-array gives none.
CatalogEntries anthropic_tools_to_catalog_entries(const JsonValue& tools);
CatalogEntries anthropic_tools_to_catalog_entries(JsonValue&& tools);

}  // namespace velthorn
