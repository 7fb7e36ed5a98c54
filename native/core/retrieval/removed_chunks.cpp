/*
 * Finds the catalog entries a selection dropped. Survivor keys from the surviving catalog's "json"
 * and "md" sections are collected into two separate sets. Each section of the full catalog is then
 * scanned, and every entry whose key is absent from its section's set is copied out.
 */
#include "core/retrieval/removed_chunks.hpp"

#include "core/keys/keys.hpp"
#include "core/retrieval/entry_score.hpp"

namespace velthorn {

std::optional<std::string> chunk_survivor_key(const JsonValue& item, std::string_view section) {
  if (!item.is_object()) return std::nullopt;
  // A path becomes its decomposed key when it has one, so a full path and its decomposed spelling
  // match each other.
  if (const std::string* path = item.string_at("file_path")) return to_decomposed_key(*path).value_or(*path);
  if (section == "md")
    if (const std::string* content = item.string_at("content")) return "md:content:" + *content;
  return std::nullopt;
}

JsonArray removed_section(const JsonValue& full_catalog, std::string_view section, const TextSet& keys) {
  JsonArray removed;
  const JsonArray* entries = full_catalog.array_at(section);
  if (!entries) return removed;
  for (const JsonValue& entry : *entries) {
    std::optional<std::string> key = chunk_survivor_key(entry, section);
    // An entry with no survivor key can never match, so it is always reported.
    if (!key || !keys.contains(*key)) removed.push_back(entry);
  }
  return removed;
}

JsonValue removed_chunks(const JsonValue& full_catalog, const JsonValue& surviving, bool apply_decomposed_score_filter,
                         const RuntimeConfig& runtime) {
  TextSet json_keys, md_keys;
  if (const JsonArray* json = surviving.array_at("json")) {
    for (const JsonValue& e : *json) {
      if (!e.is_object()) continue;
      // With the filter on, a JSON survivor scored at or below the threshold is not counted, so
      // its catalog entry is reported as removed.
      if (apply_decomposed_score_filter && !passes_decomposed_score(e, runtime.decomposed_score)) continue;
      if (std::optional<std::string> key = chunk_survivor_key(e, "json")) json_keys.insert(std::move(*key));
    }
  }
  // Markdown survivors are never filtered by score.
  if (const JsonArray* md = surviving.array_at("md")) {
    for (const JsonValue& e : *md)
      if (std::optional<std::string> key = chunk_survivor_key(e, "md")) md_keys.insert(std::move(*key));
  }
  JsonObject out;
  out.set("json", JsonValue(removed_section(full_catalog, "json", json_keys)));
  out.set("md", JsonValue(removed_section(full_catalog, "md", md_keys)));
  return JsonValue(std::move(out));
}

}  // namespace velthorn
