#include "core/retrieval/retrieve_tools.hpp"

#include <limits>
#include <utility>

#include "core/catalog/catalog_dict.hpp"
#include "core/catalog/index_read.hpp"
#include "core/json/text.hpp"
#include "core/keys/keys.hpp"
#include "core/policy/descriptions.hpp"
#include "core/policy/required_enums.hpp"
#include "core/policy/tool_policy.hpp"

namespace velthorn {

RetrievalCatalog make_retrieval_catalog(const JsonArray& json_entries, std::shared_ptr<const void> keeps,
                                        std::string_view prefix, const CatalogIndex& index, const PathConfig& paths) {
  RetrievalCatalog out;
  ChunkStore& store = out.store;
  store.keeps = std::move(keeps);
  // The store is what DecomposedCatalog::from_catalog_index would parse:
  // every file under the decomposed prefix with the JSON extension that is
  // an object. The export holds these as its JSON entries, under the prefix
  // and a "/", except keys that also end with the Markdown extension.
  if (store.keeps)
    store.borrowed.reserve(json_entries.size());
  else
    store.held.reserve(json_entries.size());
  for (const JsonValue& entry : json_entries) {
    std::string_view path = entry.string_member("file_path");
    const JsonValue* content = entry.get("content");
    if (!content || path.size() <= prefix.size()) continue;
    std::string key(path.substr(prefix.size() + 1));
    if (store.keeps)
      store.borrowed.insert_or_assign(std::move(key), content);
    else
      store.held.insert_or_assign(std::move(key), *content);
  }
  // A key ends with both extensions only when one extension ends with the
  // other: with the usual two, no file is looked at.
  if (paths.json_ext.ends_with(paths.md_ext) || paths.md_ext.ends_with(paths.json_ext)) {
    for (const auto& [key, text] : index.files) {
      std::string_view k = key;
      if (!k.starts_with(paths.decomposed_prefix) || !k.ends_with(paths.json_ext) || !k.ends_with(paths.md_ext))
        continue;
      if (Result<JsonValue> parsed = parse_json(text.str()); parsed && parsed->is_object())
        store.held.insert_or_assign(key, std::move(parsed).value());
    }
  }
  auto add_tool_of = [&](const std::string& key) {
    if (std::optional<std::string> root = get_root_tool_key(key, paths))
      out.tool_ids.insert(tool_id_from_decomposed_rel(*root, paths));
  };
  for (const auto& [key, content] : store.held) add_tool_of(key);
  for (const auto& [key, content] : store.borrowed) add_tool_of(key);
  return out;
}

RetrievalCatalog make_retrieval_catalog(JsonValue catalog, std::string_view prefix, const CatalogIndex& index,
                                        const PathConfig& paths) {
  static const JsonArray kNone;
  const JsonArray* entries = catalog.array_at("json");
  RetrievalCatalog out = make_retrieval_catalog(entries ? *entries : kNone, nullptr, prefix, index, paths);
  out.system_required = policy::system_required_enum_values(catalog);
  out.mcp_required = policy::mcp_required_enum_values(catalog);
  out.required_by_tool = policy::required_enum_values_by_tool(catalog);
  out.catalog = std::move(catalog);
  return out;
}

RetrieveOptions build_process_groups_options(const policy::PolicyContext& ctx, const RetrievalCatalog& catalog,
                                             const std::optional<std::vector<std::string>>& preserve_values) {
  RetrieveOptions options;
  TextSet system = to_text_set(catalog.system_required);
  if (system.empty() && preserve_values) system = to_text_set(*preserve_values);
  if (!system.empty()) options.system_preserve = std::move(system);
  if (!catalog.mcp_required.empty()) options.mcp_preserve = to_text_set(catalog.mcp_required);
  for (const auto& [tool, values] : catalog.required_by_tool) options.required_by_tool.emplace(tool, to_text_set(values));
  // Asked per recomposed tool instead of listing every tool of the catalog:
  // the answer is the same, and a request's cost follows its selection.
  options.is_prune_optional_tool = [&ids = catalog.tool_ids, ctx](std::string_view tool) {
    return ids.contains(tool) && policy::is_optional_pruning(policy::effective_policy(ctx, tool));
  };
  return options;
}

JsonArray retrieve_tools_from_catalog(const policy::PolicyContext& ctx, const JsonValue& data,
                                      const RetrievalCatalog& catalog, const RetrieveOptions& options,
                                      const PathConfig& paths, const RuntimeConfig& runtime) {
  // Reinstated chunks go into the "json" list, which only a catalog
  // dictionary has: a list of entries is recomposed as it is.
  if (!policy::needs_description_reinstate(ctx) || !data.is_object()) {
    DecomposedCatalog survivors = DecomposedCatalog::from_catalog_dict(data);
    return retrieve_core(data, catalog.store, survivors.files, options, paths, runtime);
  }
  const JsonValue* listed = data.get("json");
  JsonValue entries = listed && listed->is_array() ? *listed : JsonValue(JsonArray());
  JsonValue extended =
      policy::append_description_reinstate_entries(ctx, std::move(entries), catalog.catalog, paths);
  JsonValue reinstated = data;
  reinstated.as_object().set("json", std::move(extended));
  DecomposedCatalog survivors = DecomposedCatalog::from_catalog_dict(reinstated);
  return retrieve_core(reinstated, catalog.store, survivors.files, options, paths, runtime);
}

JsonValue resolve_build_catalog(const JsonValue& catalog, const JsonValue& survivor_data, const PathConfig& paths) {
  if (catalog.get("tools") && catalog.get("files"))
    return to_catalog_dict_with_prefix(catalog_index_from_value(catalog), paths.catalog_prefix, paths);
  if (const JsonArray* json = catalog.array_at("json"); json && !json->empty()) return catalog;
  return survivor_data;
}

Result<int64_t> retrieve_catalog_tool_count(const JsonValue& data, const PathConfig& paths) {
  uint64_t count = catalog_tool_count(data, paths);
  if (count > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return Failure{ErrorKind::Overflow, "catalog tool count overflow"};
  return static_cast<int64_t>(count);
}

}  // namespace velthorn
