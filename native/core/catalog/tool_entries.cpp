#include "core/catalog/tool_entries.hpp"

#include "core/keys/keys.hpp"
#include "core/tokenizer/tokenizer.hpp"

namespace velthorn {

JsonValue prepare_tool_entry(std::string_view server_name, std::string_view name, std::string_view description,
                             JsonValue input_schema) {
  JsonObject full_schema;
  full_schema.set("description", JsonValue(description));
  full_schema.set("id", JsonValue(name));
  full_schema.set("inputSchema", std::move(input_schema));
  full_schema.set("name", JsonValue(name));

  JsonObject entry;
  entry.set("full_schema", JsonValue(std::move(full_schema)));
  entry.set("id", JsonValue(name));
  entry.set("server", JsonValue(server_name));
  entry.set("summary", JsonValue(tokens::truncate_description_or_passthrough(description, kSummaryMaxTokens)));
  entry.set("tool", JsonValue(name));
  return JsonValue(std::move(entry));
}

std::optional<JsonValue> anthropic_tool_to_catalog_entry(const JsonValue& tool) {
  const JsonValue* name = tool.get("name");
  if (!name || !name->is_string() || name->as_string().empty()) return std::nullopt;
  const JsonValue* description = tool.get("description");
  std::string_view text = description && description->is_string() ? std::string_view(description->as_string()) : "";
  JsonValue schema = JsonValue(JsonObject());
  for (std::string_view key : {"input_schema", "inputSchema", "parameters"}) {
    if (const JsonValue* found = tool.get(key)) {
      schema = *found;
      break;
    }
  }
  return prepare_tool_entry("", name->as_string(), text, std::move(schema));
}

bool is_catalog_entry(const JsonValue& item) {
  const JsonValue* id = item.get("id");
  const JsonValue* full_schema = item.get("full_schema");
  return id && id->is_string() && !id->as_string().empty() && full_schema && full_schema->is_object();
}

void collect_entry_enums(const JsonValue& entry, JsonArray& enums) {
  const JsonValue* full_schema = entry.get("full_schema");
  const JsonValue* schema = full_schema ? full_schema->get("inputSchema") : nullptr;
  if (schema) collect_enums_inner(*schema, enums);
}

CatalogEntries anthropic_tools_to_catalog_entries(const JsonValue& tools) {
  CatalogEntries out;
  const JsonArray* items = tools.if_array();
  if (!items) return out;
  out.entries.reserve(items->size());
  for (const JsonValue& tool : *items) {
    std::optional<JsonValue> entry = anthropic_tool_to_catalog_entry(tool);
    if (!entry) continue;
    collect_entry_enums(*entry, out.enums);
    out.entries.push_back(std::move(*entry));
  }
  return out;
}

}  // namespace velthorn
