/*
 * Builds catalog entries. prepare_tool_entry wraps a name, a description and a schema into the
 * entry record with a token-cut summary. anthropic_tool_to_catalog_entry pulls those parts from a
 * tool definition. anthropic_tools_to_catalog_entries converts a whole list and gathers each
 * entry's enum values.
 */
#include "core/catalog/tool_entries.hpp"

#include "core/catalog/enums.hpp"
#include "core/tokenizer/truncate.hpp"

namespace velthorn {

JsonValue prepare_tool_entry(std::string_view server_name, std::string_view name, std::string_view description,
                             JsonValue input_schema, const tokens::TokenCounter& counter) {
  JsonObject full_schema;
  full_schema.set("description", JsonValue(description));
  full_schema.set("id", JsonValue(name));
  full_schema.set("inputSchema", std::move(input_schema));
  // The name fills both "id" and "name" here, and both "id" and "tool" in the entry.
  full_schema.set("name", JsonValue(name));

  JsonObject entry;
  entry.set("full_schema", JsonValue(std::move(full_schema)));
  entry.set("id", JsonValue(name));
  entry.set("server", JsonValue(server_name));
  entry.set("summary", JsonValue(tokens::truncate_description(description, kSummaryMaxTokens, counter)));
  entry.set("tool", JsonValue(name));
  return JsonValue(std::move(entry));
}

namespace {

// Order matters: when several keys are present, the first one found wins, so "input_schema" beats
// "inputSchema" and "parameters".
constexpr std::string_view kSchemaKeys[] = {"input_schema", "inputSchema", "parameters"};

// Nothing without a usable name; otherwise the entry, with the schema
// (the first present of kSchemaKeys) taken by `take_schema`.
}  // namespace

std::optional<JsonValue> anthropic_tool_to_catalog_entry(JsonValue tool, const tokens::TokenCounter& counter) {
  std::string_view name = tool.string_member("name");
  if (name.empty()) return std::nullopt;
  // This empty object is used only when no schema key is present.
  JsonValue schema = JsonValue(JsonObject());
  for (std::string_view key : kSchemaKeys) {
    if (JsonValue* found = tool.get(key)) {
      // A present key is taken as it is, even when it is null or not an object.
      schema = std::move(*found);
      break;
    }
  }
  return prepare_tool_entry("", name, tool.string_member("description"), std::move(schema), counter);
}

bool is_catalog_entry(const JsonValue& item) {
  const JsonValue* id = item.get("id");
  const JsonValue* full_schema = item.get("full_schema");
  return id && id->is_string() && !id->as_string().empty() && full_schema && full_schema->is_object();
}

void collect_entry_enums(const JsonValue& entry, JsonArray& enums) {
  const JsonValue* full_schema = entry.get("full_schema");
  // A missing full_schema or inputSchema adds nothing.
  const JsonValue* schema = full_schema ? full_schema->get("inputSchema") : nullptr;
  if (schema) collect_enums_into(*schema, enums);
}

CatalogEntries anthropic_tools_to_catalog_entries(JsonValue tools, const tokens::TokenCounter& counter) {
  CatalogEntries out;
  JsonArray* items = tools.if_array();
  if (!items) return out;
  out.entries.reserve(items->size());
  for (JsonValue& tool : *items) {
    // Each tool is moved into the conversion. A tool without a name is skipped and the rest still
    // convert.
    std::optional<JsonValue> entry = anthropic_tool_to_catalog_entry(std::move(tool), counter);
    if (!entry) continue;
    // Enums are collected before the entry is moved into the list.
    collect_entry_enums(*entry, out.enums);
    out.entries.push_back(std::move(*entry));
  }
  return out;
}

}  // namespace velthorn
