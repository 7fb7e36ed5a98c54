/*
 * Recomposes tools from a selection. The selected entries' file paths are grouped by the root tool
 * key they belong to. Each group's chunks, along with their enclosing property chunks, are
 * deep-merged onto the root tool's chunk, and enum arrays are then filtered by the selection's
 * scores. Every chunk lookup goes through CombinedFiles, which prefers the call's survivor map
 * over the store.
 */
#include "core/retrieval/retrieve_core.hpp"

#include <unordered_set>
#include <utility>

#include "core/catalog/catalog_dict.hpp"
#include "core/keys/keys.hpp"
#include "core/retrieval/deep_merge.hpp"
#include "core/retrieval/entry_score.hpp"
#include "core/retrieval/key_paths.hpp"
#include "core/retrieval/stderr_line.hpp"

namespace velthorn {

namespace {

// Survivor entries first, then the store: the combined map of one call,
// without copying the store.
class CombinedFiles {
 public:
  CombinedFiles(const JsonFileMap& store, const ChunkStore* borrowing, const JsonFileMap& survivors)
      : store_(store), borrowing_(borrowing), survivors_(survivors) {}
  // When a ChunkStore is given, its held and then borrowed chunks take the place of `store_`.
  const JsonValue* find(std::string_view key) const {
    if (const JsonValue* v = find_file(survivors_, key)) return v;
    return borrowing_ ? borrowing_->find(key) : find_file(store_, key);
  }
  std::optional<std::string> resolve(std::string_view key) const {
    return resolve_key_with(key, [this](std::string_view k) { return find(k) != nullptr; });
  }

 private:
  const JsonFileMap& store_;
  const ChunkStore* borrowing_;  // used instead of store_ when given
  const JsonFileMap& survivors_;
};

void add_entry_path(const JsonValue& entry, bool filtered, double threshold, std::vector<std::string_view>& out) {
  const std::string* path = entry.string_at("file_path");
  if (!path) return;
  // Only entries of the "json" array of a catalog object are ever score-filtered.
  if (filtered && !passes_decomposed_score(entry, threshold)) return;
  out.push_back(*path);
}

// The paths of the chunks to recompose, in order.
std::vector<std::string_view> input_files(const JsonValue& data, bool filter, double threshold) {
  std::vector<std::string_view> out;
  // A bare array is never score-filtered; in an object, "md" is skipped and an object member
  // counts as a single entry. The returned views point into `data`, which must outlive them.
  if (const JsonArray* entries = data.if_array()) {
    for (const JsonValue& e : *entries) add_entry_path(e, false, threshold, out);
  } else if (const JsonObject* catalog = data.if_object()) {
    for (const JsonMember& m : *catalog) {
      if (m.key == "md") continue;
      if (m.value.is_object()) {
        add_entry_path(m.value, false, threshold, out);
      } else if (const JsonArray* entries = m.value.if_array()) {
        bool filtered = filter && m.key == "json";
        for (const JsonValue& e : *entries) add_entry_path(e, filtered, threshold, out);
      }
    }
  }
  return out;
}

}  // namespace

ScoreMap recomposition_scores(const JsonValue& data) {
  ScoreMap scores;
  if (!data.is_object()) return scores;
  // Markdown content texts are scored first and JSON paths second, so a JSON path equal to a
  // content text overrides that text's score. Entries without a readable score are left out and
  // later count as 0.0.
  if (const JsonArray* md = data.array_at("md")) {
    for (const JsonValue& e : *md) {
      const std::string* content = e.string_at("content");
      std::optional<double> score = readable_entry_score(e);
      if (content && score) scores.insert_or_assign(*content, *score);
    }
  }
  if (const JsonArray* json = data.array_at("json")) {
    for (const JsonValue& e : *json) {
      const std::string* path = e.string_at("file_path");
      std::optional<double> score = readable_entry_score(e);
      if (path && score) scores.insert_or_assign(*path, *score);
    }
  }
  return scores;
}

namespace {

// One root tool and the keys that join it, in input order, duplicates included.
struct Group {
  std::string root_key;
  std::vector<std::string> keys;
};

// The chunk at `key` together with the chunks of the properties that
// enclose it, each found beside its directory ("a/b/c.json" pulls in
// "a/b.json", then "a.json"), up to the decomposed root.
JsonValue chunk_with_ancestors(const CombinedFiles& files, const std::string& key, const JsonValue& content,
                               const PathConfig& paths) {
  // Example with decomposed root "D" and key "D/T/p/q.json": p is "D/T/p" and d is "D/T", which
  // lies under D, so "D/T/p.json" is merged beneath the chunk. Next, d is "D", which has no
  // components below the root, so the loop stops.
  JsonValue chunk = content;
  std::optional<std::string> p = parent_path(key);
  while (p) {
    std::optional<std::string> d = parent_path(*p);
    if (!d) break;
    std::optional<std::vector<std::string_view>> below = components_below(*d, paths.decomposed_root);
    if (!below || below->empty()) break;
    std::string candidate = *d + "/" + std::string(last_component(*p)) + paths.json_ext;
    // The accumulated chunk is the overlay, so inner chunks win over the properties that enclose
    // them.
    if (const JsonValue* enclosing = files.find(candidate)) chunk = deep_merge(*enclosing, chunk);
    p = std::move(d);
  }
  return chunk;
}

const TextSet* keep_set_for(const std::string& name, const RetrieveOptions& options) {
  // A keep set applies only to tools that prune optionals, with precedence per-tool list, then
  // system, then MCP.
  if (!options.prunes_optional(name)) return nullptr;
  if (auto it = options.required_by_tool.find(name); it != options.required_by_tool.end()) return &it->second;
  if (options.system_preserve) return &*options.system_preserve;
  if (options.mcp_preserve) return &*options.mcp_preserve;
  return nullptr;
}

struct Recomposed {
  JsonValue tool;
  std::string name;
};

Recomposed recompose_group(const Group& group, const CombinedFiles& files, const TextSet& root_files,
                           const PathConfig& paths) {
  std::string stem(markdown_file_id(group.root_key));
  JsonValue tool;
  // A group whose root chunk is missing starts from an empty object schema named by the stem.
  if (const JsonValue* root = files.find(group.root_key)) {
    tool = *root;
  } else {
    JsonObject schema;
    schema.set("properties", JsonValue(JsonObject()));
    schema.set("type", JsonValue("object"));
    JsonObject fallback;
    fallback.set("inputSchema", JsonValue(std::move(schema)));
    fallback.set("name", JsonValue(stem));
    tool = JsonValue(std::move(fallback));
  }
  std::optional<std::string> base_name;
  if (const std::string* name = tool.string_at("name")) base_name = *name;

  for (const std::string& key : group.keys) {
    // Keys recorded as root files are not merged as chunks.
    if (root_files.contains(key)) continue;
    // The fallbacks are the resolved key, then the decomposed form, then the key as given.
    std::string chunk_key = files.resolve(key).value_or(to_decomposed_key(key).value_or(key));
    const JsonValue* content = files.find(chunk_key);
    if (!content) {
      // Merging an empty object leaves an object tool unchanged but replaces a non-object tool
      // with {}.
      deep_merge_into(tool, JsonValue(JsonObject()));
      continue;
    }
    deep_merge_into(tool, chunk_with_ancestors(files, chunk_key, *content, paths));
  }

  const std::string* merged_name = tool.string_at("name");
  // The name is the merged non-empty name, else the root's name before merging, else the stem.
  std::string name = merged_name && !merged_name->empty() ? *merged_name : base_name.value_or(stem);
  if (JsonObject* object = tool.if_object()) {
    // The name is written back and "id" removed only when the tool is an object.
    object->set("name", JsonValue(name));
    object->erase("id");
  }
  return Recomposed{std::move(tool), std::move(name)};
}

}  // namespace

void filter_recomposed_enums(JsonValue& tool, const std::string& name, const ScoreMap& scores,
                             const RetrieveOptions& options, const RuntimeConfig& runtime) {
  // An empty score map skips filtering, so every enum keeps its order and length.
  if (!scores.empty()) filter_and_sort_enums(tool, scores, keep_set_for(name, options), runtime.enum_score);
}

bool is_root_file_key(std::string_view key, const PathConfig& paths) {
  // Example: "D/tool.json" under root "D" leaves ["tool.json"], a root file; "D/tool/a.json"
  // leaves two components and is not. A key outside the root uses all of its own components.
  std::vector<std::string_view> rest = components_below(key, paths.decomposed_root).value_or(path_components(key));
  return rest.size() == 1 && rest[0].ends_with(paths.json_ext);
}

RetrieveOptions process_groups_options_from_fields(std::optional<std::vector<std::string>> system_preserve,
                                                   std::optional<std::vector<std::string>> mcp_preserve,
                                                   std::optional<TextListMap> required_by_tool,
                                                   std::optional<TextListMap> required_enum_values_by_tool,
                                                   std::optional<std::vector<std::string>> prune_optional_tools) {
  RetrieveOptions options;
  // When both maps are given, required_by_tool is used and the other is ignored entirely.
  const std::optional<TextListMap>& required = required_by_tool ? required_by_tool : required_enum_values_by_tool;
  if (required)
    for (const auto& [tool, values] : *required) options.required_by_tool.emplace(tool, to_text_set(values));
  if (prune_optional_tools) options.prune_optional_tools = to_text_set(*prune_optional_tools);
  if (system_preserve) options.system_preserve = to_text_set(*system_preserve);
  if (mcp_preserve) options.mcp_preserve = to_text_set(*mcp_preserve);
  return options;
}

namespace {

JsonArray retrieve_from(const JsonValue& data, const CombinedFiles& files, const RetrieveOptions& options,
                        const PathConfig& paths, const RuntimeConfig& runtime);

}  // namespace

JsonArray retrieve_core(const JsonValue& data, const JsonFileMap& store, const JsonFileMap& survivors,
                        const RetrieveOptions& options, const PathConfig& paths, const RuntimeConfig& runtime) {
  // The two entry points differ only in where chunks outside the survivors are looked up.
  return retrieve_from(data, CombinedFiles(store, nullptr, survivors), options, paths, runtime);
}

JsonArray retrieve_core(const JsonValue& data, const ChunkStore& store, const JsonFileMap& survivors,
                        const RetrieveOptions& options, const PathConfig& paths, const RuntimeConfig& runtime) {
  return retrieve_from(data, CombinedFiles(store.held, &store, survivors), options, paths, runtime);
}

namespace {

JsonArray retrieve_from(const JsonValue& data, const CombinedFiles& files, const RetrieveOptions& options,
                        const PathConfig& paths, const RuntimeConfig& runtime) {
  const ScoreMap scores = recomposition_scores(data);

  std::vector<Group> groups;
  std::unordered_map<std::string, size_t, TextHash, std::equal_to<>> group_of;
  TextSet root_files;
  auto add_to_group = [&](std::string root, std::string key) {
    // Groups appear in the order their root is first seen.
    auto [it, added] = group_of.try_emplace(root, groups.size());
    if (added) groups.push_back(Group{std::move(root), {}});
    groups[it->second].keys.push_back(std::move(key));
  };
  for (std::string_view path :
       input_files(data, options.apply_decomposed_score_filter, runtime.decomposed_score)) {
    // A known path bypasses both resolution and root computation.
    if (const KnownPath* known = options.known_path ? options.known_path(path) : nullptr) {
      if (known->root_file) root_files.insert(known->key);
      add_to_group(known->root, known->key);
      continue;
    }
    std::optional<std::string> resolved = files.resolve(path);
    // A path that resolves nowhere is reported on stderr and skipped; the call does not fail.
    if (!resolved) {
      write_stderr_line("Warning: File not found: " + std::string(path));
      continue;
    }
    if (is_root_file_key(*resolved, paths)) root_files.insert(*resolved);
    std::optional<std::string> root = get_root_tool_key(*resolved, paths);
    // A resolved key with no root tool key is dropped silently.
    if (root) add_to_group(std::move(*root), std::move(*resolved));
  }

  JsonArray tools;
  tools.reserve(groups.size());
  // Each group yields exactly one tool, in group order.
  for (const Group& group : groups) {
    Recomposed r = recompose_group(group, files, root_files, paths);
    filter_recomposed_enums(r.tool, r.name, scores, options, runtime);
    tools.push_back(std::move(r.tool));
  }
  return tools;
}

}  // namespace

}  // namespace velthorn
