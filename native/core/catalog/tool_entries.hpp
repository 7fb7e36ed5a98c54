// Catalog entries: the small record that describes one tool in a catalog
// ({"full_schema", "id", "server", "summary", "tool"}), made from a tool's
// parts or from an Anthropic-format tool definition.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/tokenizer/tokenizer.hpp"

namespace velthorn {

// Summaries are cut to this many tokens.
inline constexpr uint64_t kSummaryMaxTokens = 60;

// The summary is the description cut to kSummaryMaxTokens tokens.
JsonValue prepare_tool_entry(std::string_view server_name, std::string_view name, std::string_view description,
                             JsonValue input_schema, const tokens::TokenCounter& counter);

// Nothing when the tool is not an object with a non-empty string "name".
// The schema is the first present of "input_schema", "inputSchema",
// "parameters", whatever its type.
std::optional<JsonValue> anthropic_tool_to_catalog_entry(JsonValue tool, const tokens::TokenCounter& counter);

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
CatalogEntries anthropic_tools_to_catalog_entries(JsonValue tools, const tokens::TokenCounter& counter);

}  // namespace velthorn
