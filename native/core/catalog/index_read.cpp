/*
 * Reads catalogs back: it rebuilds a CatalogIndex from a {"tools", "files"} value, either by
 * copying or by moving, and counts tools from the "tools" array or else from "json" file records.
 * It also parses the two metadata files out of an index. The parsed_file helper turns a missing or
 * unparsable file into null, so none of these readers reports a failure.
 */
#include "core/catalog/index_read.hpp"

#include <string>
#include <unordered_set>

#include "core/catalog/index_build.hpp"
#include "core/json/text.hpp"
#include "core/keys/keys.hpp"

namespace velthorn {

namespace {

JsonValue parsed_file(const CatalogIndex& index, std::string_view key) {
  auto it = index.files.find(std::string(key));
  if (it == index.files.end()) return JsonValue();
  Result<JsonValue> parsed = parse_json(it->second.str());
  // A text that does not parse gives the same null as a missing key.
  return parsed ? std::move(parsed).value() : JsonValue();
}

}  // namespace

CatalogIndex catalog_index_from_value(const JsonValue& value) {
  CatalogIndex index;
  const JsonValue* tools = value.get("tools");
  if (tools && tools->is_array()) index.tools = tools->as_array();
  const JsonValue* files = value.get("files");
  if (files && files->is_object()) {
    index.files.reserve(files->as_object().size());
    // With insert_or_assign, a key that appears twice keeps the later text.
    for (const JsonMember& m : files->as_object())
      if (m.value.is_string()) index.files.insert_or_assign(m.key, FileText(m.value.as_string()));
  }
  return index;
}

CatalogIndex catalog_index_from_value(JsonValue&& value) {
  CatalogIndex index;
  JsonValue* tools = value.get("tools");
  // This moves the array and the strings out of the argument, leaving its members moved-from.
  if (tools && tools->is_array()) index.tools = std::move(tools->as_array());
  JsonValue* files = value.get("files");
  if (files && files->is_object()) {
    index.files.reserve(files->as_object().size());
    for (JsonMember& m : files->as_object())
      if (m.value.is_string()) index.files.insert_or_assign(std::move(m.key), FileText(std::move(m.value.as_string())));
  }
  return index;
}

uint64_t catalog_tool_count(const JsonValue& data, const PathConfig& paths) {
  const JsonValue* tools = data.get("tools");
  // An empty "tools" array falls through to the "json" count.
  if (tools && tools->is_array() && !tools->as_array().empty()) return tools->as_array().size();
  const JsonValue* json = data.get("json");
  if (!json || !json->is_array()) return 0;
  std::unordered_set<std::string> ids;
  for (const JsonValue& item : json->as_array()) {
    if (!item.is_object()) continue;
    const JsonValue* file_path = item.get("file_path");
    if (file_path && file_path->is_string() && !file_path->as_string().empty()) {
      // A non-empty file_path takes precedence over id and name. Its derived id joins the same set
      // as plain ids, so a tool seen both ways counts once.
      ids.insert(tool_id_from_decomposed_rel(file_path->as_string(), paths));
      continue;
    }
    const JsonValue* id = item.get("id");
    // "name" is read only when "id" is absent. An "id" that is present but not a non-empty string
    // adds nothing.
    if (!id) id = item.get("name");
    if (id && id->is_string() && !id->as_string().empty()) ids.insert(id->as_string());
  }
  return ids.size();
}

JsonValue tool_schema_metadata(const CatalogIndex& index) {
  JsonObject out;
  // Both members are always set.
  out.set("decomposed", parsed_file(index, kDecomposedMetadataKey));
  out.set("full", parsed_file(index, kFullMetadataKey));
  return JsonValue(std::move(out));
}

}  // namespace velthorn
