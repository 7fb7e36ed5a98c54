/*
 * Turns a selection step's names into catalog entries and recomposes tools from them.
 * NamedSurvivors::from_value reads the names; resolve_survivors_from_names indexes a catalog
 * dictionary's json and md entries by decomposed key, then takes each tool's root file, then the
 * files of its listed properties, and each enum value's Markdown file. recompose_tools_from_names
 * exports an index to those lists, resolves the names, derives the retrieval catalog and its
 * options, and passes the selection to retrieve_tools_from_catalog.
 */
#include "core/retrieval/survivors.hpp"

#include "core/catalog/catalog_dict.hpp"
#include "core/catalog/index_build.hpp"
#include "core/keys/keys.hpp"
#include "core/retrieval/decomposed_catalog.hpp"
#include "core/retrieval/retrieve_tools.hpp"

namespace velthorn {

namespace {

// A null pointer or a non-array gives an empty list, so an absent "enums" or a non-array property
// list means nothing is wanted.
std::vector<std::string> strings_of(const JsonValue* value) {
  std::vector<std::string> out;
  if (const JsonArray* items = value ? value->if_array() : nullptr)
    for (const JsonValue& item : *items)
      if (const std::string* s = item.if_string()) out.push_back(*s);
  return out;
}

using EntryByKey = std::unordered_map<std::string, const JsonValue*, TextHash, std::equal_to<>>;

// Entries by the decomposed key of their file path; a later entry replaces
// an earlier one.
EntryByKey entries_by_key(const JsonArray& entries) {
  EntryByKey out;
  out.reserve(entries.size());
  for (const JsonValue& entry : entries) {
    const std::string* path = entry.string_at("file_path");
    // Entries with no string file_path, or whose path to_decomposed_key turns into no key, cannot
    // be found by name.
    if (!path) continue;
    if (std::optional<std::string> key = to_decomposed_key(*path)) out.insert_or_assign(std::move(*key), &entry);
  }
  return out;
}

void append_if_held(const EntryByKey& entries, std::string_view key, JsonArray& out) {
  // The entry is copied, so the result does not point into the input list; a key no entry holds
  // adds nothing.
  if (auto it = entries.find(key); it != entries.end()) out.push_back(*it->second);
}

// "address.city" of tool t: the prefix without its trailing "/", t, then
// one directory per name ("schemas/decomposed/t/address/city.json").
std::string property_key(std::string_view tool, std::string_view property, const PathConfig& paths) {
  // Trailing slashes are trimmed so exactly one separator precedes the tool: "schemas/decomposed/"
  // and tool "t" give "schemas/decomposed/t/".
  std::string_view base = paths.decomposed_prefix;
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string key(base);
  key += '/';
  key += tool;
  key += '/';
  // Every dot becomes a directory separator; the caller appends the extension.
  for (char c : property) key += c == '.' ? '/' : c;
  return key;
}

}  // namespace

Result<NamedSurvivors> NamedSurvivors::from_value(const JsonValue& value) {
  const JsonValue* tools = value.get("tools");
  // Only "tools" is required; "properties" and "enums" may be absent.
  if (!tools || !tools->is_array()) return value_error(std::string(kSurvivorsNeedTools));
  NamedSurvivors survivors;
  survivors.tools = strings_of(tools);
  if (const JsonObject* properties = value.object_at("properties"))
    for (const JsonMember& m : *properties) survivors.properties.insert_or_assign(m.key, strings_of(&m.value));
  survivors.enums = strings_of(value.get("enums"));
  return survivors;
}

JsonValue resolve_survivors_from_names(const JsonArray& json, const JsonArray& md, const NamedSurvivors& survivors,
                                       const PathConfig& paths) {
  const EntryByKey json_by_key = entries_by_key(json);
  const EntryByKey md_by_key = entries_by_key(md);
  JsonArray json_out, md_out;
  for (const std::string& tool : survivors.tools) {
    // With the default settings, tool "t" resolves to "schemas/decomposed/t.json".
    append_if_held(json_by_key, paths.decomposed_prefix + tool + paths.json_ext, json_out);
    auto listed = survivors.properties.find(tool);
    // A tool with no listed properties contributes only its root file.
    if (listed == survivors.properties.end()) continue;
    for (const std::string& property : listed->second)
      append_if_held(json_by_key, property_key(tool, property, paths) + paths.json_ext, json_out);
  }
  // Enum values are looked up in the md list on their own, whatever tools were named.
  for (const std::string& value : survivors.enums)
    append_if_held(md_by_key, paths.decomposed_prefix + value + paths.md_ext, md_out);
  JsonObject out;
  out.set("json", JsonValue(std::move(json_out)));
  out.set("md", JsonValue(std::move(md_out)));
  return JsonValue(std::move(out));
}

JsonArray recompose_tools_from_names(const JsonValue& tools, const NamedSurvivors& survivors,
                                     const policy::PolicyContext& ctx, const PathConfig& paths,
                                     const RuntimeConfig& runtime, const tokens::TokenCounter& counter) {
  return recompose_tools_from_names(build_catalog_from_tools(tools, paths, counter), survivors, ctx, paths, runtime);
}

JsonArray recompose_tools_from_names(const CatalogIndex& index, const NamedSurvivors& survivors,
                                     const policy::PolicyContext& ctx, const PathConfig& paths,
                                     const RuntimeConfig& runtime) {
  CatalogDictFiles files = catalog_dict_files(index, paths.catalog_prefix, paths);
  // The selection holds copies of the entries, so the lists can be moved into the dictionary
  // afterwards.
  JsonValue selected = resolve_survivors_from_names(files.json, files.md, survivors, paths);
  JsonObject dict;
  dict.set("json", JsonValue(std::move(files.json)));
  dict.set("md", JsonValue(std::move(files.md)));
  dict.set("tools", JsonValue(index.tools.to_array()));
  RetrievalCatalog catalog = make_retrieval_catalog(JsonValue(std::move(dict)), paths.catalog_prefix, index, paths);
  // No fallback preserve values are given, so the system keep set comes only from the catalog's
  // required enum values.
  RetrieveOptions options = build_process_groups_options(ctx, catalog, std::nullopt);
  return retrieve_tools_from_catalog(ctx, selected, catalog, options, paths, runtime);
}

}  // namespace velthorn
