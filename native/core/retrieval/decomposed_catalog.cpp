/*
 * Builds the map of decomposed chunks, keyed by decomposed key, from a catalog dictionary's "json"
 * entries or from a catalog index's files. It also resolves a caller's key to the key under which
 * a map holds that chunk. resolve_key_with takes a presence test, so any map can share the same
 * preference order.
 */
#include "core/retrieval/decomposed_catalog.hpp"

#include "core/json/text.hpp"
#include "core/keys/keys.hpp"

namespace velthorn {

std::optional<std::string> resolve_key_with(std::string_view key, const std::function<bool(std::string_view)>& holds) {
  // The decomposed form is tried first, so when both spellings are present the decomposed one
  // wins; a key with no decomposed form falls through to the plain lookup.
  if (std::optional<std::string> decomposed = to_decomposed_key(key); decomposed && holds(*decomposed))
    return decomposed;
  if (holds(key)) return std::string(key);
  return std::nullopt;
}

JsonFileMap json_files_from_value(JsonValue value) {
  JsonFileMap files;
  if (JsonObject* object = value.if_object()) {
    files.reserve(object->size());
    // Members are moved out of the by-value object; a key that repeats keeps the later member's
    // value.
    for (JsonMember& m : *object) files.insert_or_assign(std::move(m.key), std::move(m.value));
  }
  return files;
}

DecomposedCatalog DecomposedCatalog::from_catalog_dict(const JsonValue& data) {
  DecomposedCatalog catalog;
  const JsonArray* entries = data.array_at("json");
  if (!entries) return catalog;
  for (const JsonValue& entry : *entries) {
    const std::string* file_path = entry.string_at("file_path");
    const JsonValue* content = entry.get("content");
    // Entries lacking a string path or an object content are skipped silently.
    if (!file_path || !content || !content->is_object()) continue;
    // A path with no decomposed key contributes nothing.
    if (std::optional<std::string> key = to_decomposed_key(*file_path))
      catalog.files.insert_or_assign(std::move(*key), *content);
  }
  return catalog;
}

DecomposedCatalog DecomposedCatalog::from_catalog_index(const CatalogIndex& index, const PathConfig& paths) {
  DecomposedCatalog catalog;
  for (const auto& [key, text] : index.files) {
    // Only keys that both start with the prefix and end with the extension are parsed; text that
    // fails to parse or is not an object is dropped.
    if (!std::string_view(key).starts_with(paths.decomposed_prefix) || !std::string_view(key).ends_with(paths.json_ext))
      continue;
    Result<JsonValue> parsed = parse_json(text.str());
    if (parsed && parsed->is_object()) catalog.files.insert_or_assign(key, std::move(parsed).value());
  }
  return catalog;
}

std::optional<std::string> DecomposedCatalog::resolve_key(std::string_view key) const {
  return resolve_key_with(key, [this](std::string_view k) { return find_file(files, k) != nullptr; });
}

}  // namespace velthorn
