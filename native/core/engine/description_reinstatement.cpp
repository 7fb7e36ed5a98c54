/*
 * Works out once, from the catalog and the policy context, which tools fall under a description
 * policy, their root and optional chunks, their survivor keys and which chunks need stripping.
 * apply then marks what a request's entries already hold, drops the optional chunks of
 * prune_all_descriptions tools whose root is absent, and appends the missing chunks either with
 * their content or as path-and-score entries. add_contents later swaps those path entries for
 * content, relying on the appended entries still sitting at the end of the list in order.
 * content_entry and unscored_entry build the content forms from a copy of the catalog entry.
 */
#include "core/engine/description_reinstatement.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "core/engine/prepared_catalog.hpp"
#include "core/policy/descriptions.hpp"
#include "core/policy/name_text.hpp"
#include "core/retrieval/text_set.hpp"

namespace velthorn::engine {

namespace {

// A catalog entry as it travels without its content: recomposition reads
// its path, and its score (the enum filter reads every score of a request).
JsonValue path_entry(const JsonValue& catalog_entry) {
  JsonObject entry;
  entry.set("file_path", JsonValue(std::string(catalog_entry.string_member("file_path"))));
  if (const JsonValue* score = catalog_entry.get("score")) entry.set("score", *score);
  return JsonValue(std::move(entry));
}

}  // namespace

DescriptionReinstatement::DescriptionReinstatement(const PreparedCatalog& catalog,
                                                   const policy::PolicyContext& context) {
  const JsonArray& json = catalog.files().json;
  chunk_tool_.assign(json.size(), kNone);
  chunk_key_.assign(json.size(), kNone);
  std::vector<std::string> optional_tools;  // each optional chunk's tool, by chunk
  std::unordered_map<std::string, std::vector<size_t>> optional_of;
  for (size_t i = 0; i < json.size(); ++i) {
    const std::string* path = json[i].string_at("file_path");
    // A chunk_index that resolves to another index means the path came earlier; construction stops
    // here, with the tables filled only up to this chunk.
    if (!path || catalog.chunk_index(*path) != static_cast<ptrdiff_t>(i)) {
      usable_ = false;  // no path, or a path named twice
      return;
    }
    if (std::optional<std::string> key = policy::chunk_survivor_key_from_entry(json[i]))
      chunk_key_[i] = key_ids_.try_emplace(std::move(*key), static_cast<uint32_t>(key_ids_.size())).first->second;
    const std::string& tool = catalog.chunk_tools()[i];
    switch (catalog.chunk_role(i)) {
      case policy::ChunkRole::Root: {
        // Only a tool's first root chunk is registered, and only when its policy is a description
        // policy.
        if (tool_index_.contains(tool)) break;
        const policy::ToolPolicy tool_policy = policy::effective_policy(context, tool);
        if (!policy::is_description_policy(tool_policy)) break;
        tool_index_.emplace(tool, static_cast<uint32_t>(tools_.size()));
        tools_.push_back(Tool{i, tool_policy == policy::ToolPolicy::PruneAllDescriptions, {}});
        break;
      }
      case policy::ChunkRole::Optional:
        // Optional chunks are gathered for every tool; only those of registered tools are attached
        // below.
        optional_of[tool].push_back(i);
        break;
      case policy::ChunkRole::None:
        break;
    }
  }
  // Map order does not matter here: each pass writes only the slots of its own tool's chunks.
  for (auto& [id, index] : tool_index_) {
    Tool& tool = tools_[index];
    chunk_tool_[tool.root] = index;
    if (auto found = optional_of.find(id); found != optional_of.end()) tool.optional = std::move(found->second);
    for (size_t chunk : tool.optional) chunk_tool_[chunk] = index;
    for (size_t chunk : tool.optional) {
      const JsonValue* content = json[chunk].get("content");
      if (!content || !policy::has_description_key(*content)) continue;
      const KnownPath* known = catalog.known_path(json[chunk].string_member("file_path"));
      // Optional chunks are always stripped, so each one whose content has a description key gets
      // a KnownPath: a copy of the catalog's, or an empty one when the catalog has none.
      description_free_.emplace(chunk, known ? *known : KnownPath{});
    }
    // A root is stripped only under prune_all_descriptions, as strips() decides.
    if (tool.all_descriptions)
      if (const JsonValue* content = json[tool.root].get("content"); content && policy::has_description_key(*content)) {
        const KnownPath* known = catalog.known_path(json[tool.root].string_member("file_path"));
        description_free_.emplace(tool.root, known ? *known : KnownPath{});
      }
  }
}

std::pair<policy::ChunkRole, uint32_t> DescriptionReinstatement::read_entry(const PreparedCatalog& catalog,
                                                                           const JsonValue& entry,
                                                                           ptrdiff_t chunk) const {
  // Catalog chunks use the tables built at construction; any other entry is classified from its
  // own content and the catalog's paths.
  if (chunk >= 0) return {catalog.chunk_role(static_cast<size_t>(chunk)), chunk_tool_[static_cast<size_t>(chunk)]};
  policy::ChunkInfo info = policy::chunk_info(entry, catalog.paths());
  if (info.role == policy::ChunkRole::None) return {info.role, kNone};
  auto found = tool_index_.find(policy::root_tool_id(entry, info, catalog.paths()));
  return {info.role, found == tool_index_.end() ? kNone : found->second};
}

JsonValue DescriptionReinstatement::apply(const PreparedCatalog& catalog, JsonValue entries, bool by_path,
                                          Reinstated& out) const {
  out.appended.clear();
  out.by_path = by_path;
  JsonArray result;
  if (JsonArray* list = entries.if_array()) result = std::move(*list);

  // What the entries hold: their chunks (the paths of entries the catalog
  // does not know, as text), the catalog's survivor keys among theirs, and
  // the roots of the tools concerned.
  std::vector<char> present(chunk_tool_.size()), surviving(key_ids_.size()), root_present(tools_.size());
  TextSet other_paths;
  for (const JsonValue& entry : result) {
    const std::string* path = entry.string_at("file_path");
    // -1 for an entry without a path or with a path the catalog does not know.
    ptrdiff_t chunk = path ? catalog.chunk_index(*path) : -1;
    if (chunk >= 0) {
      present[static_cast<size_t>(chunk)] = 1;
      if (uint32_t key = chunk_key_[static_cast<size_t>(chunk)]; key != kNone) surviving[key] = 1;
    } else {
      // Entries outside the catalog still count: their path text keeps a catalog chunk with the
      // same path from being appended, and their survivor key marks the catalog's matching key as
      // surviving.
      if (std::optional<std::string> text = policy::member_text(entry, "file_path")) other_paths.insert(std::move(*text));
      if (std::optional<std::string> key = policy::chunk_survivor_key_from_entry(entry))
        if (auto found = key_ids_.find(*key); found != key_ids_.end()) surviving[found->second] = 1;
    }
    if (auto [role, tool] = read_entry(catalog, entry, chunk); role == policy::ChunkRole::Root && tool != kNone)
      root_present[tool] = 1;
  }

  // A prune_all_descriptions tool whose root did not come through keeps
  // none of its optional chunks; no chunk appended below is one of them.
  std::vector<char> without_optional(tools_.size());
  bool any_without = false;
  for (size_t t = 0; t < tools_.size(); ++t) {
    if (tools_[t].all_descriptions && !root_present[t]) {
      without_optional[t] = 1;
      any_without = true;
    }
  }
  if (any_without) {
    std::erase_if(result, [&](const JsonValue& entry) {
      const std::string* path = entry.string_at("file_path");
      auto [role, tool] = read_entry(catalog, entry, path ? catalog.chunk_index(*path) : -1);
      return role == policy::ChunkRole::Optional && tool != kNone && without_optional[tool];
    });
  }

  const JsonArray& json = catalog.files().json;
  auto append = [&](size_t chunk, const Tool& tool) {
    // A chunk already present, or whose path an unknown entry carries, is not appended; setting
    // present keeps a later tool from appending it again.
    if (present[chunk] || (!other_paths.empty() && other_paths.contains(json[chunk].string_member("file_path"))))
      return;
    present[chunk] = 1;
    const KnownPath* free = nullptr;
    // A prune_optional_descriptions root keeps its descriptions, so it never gets a
    // description-free path and travels as the catalog's own text.
    if (strips(chunk, tool))
      if (auto found = description_free_.find(chunk); found != description_free_.end()) free = &found->second;
    ReinstatedChunk added{chunk, free};
    // A description-free text without a KnownPath always carries its content.
    const bool carries = !by_path || (free && free->key.empty());
    result.push_back(carries ? content_entry(catalog, added) : path_entry(json[chunk]));
    out.appended.push_back(added);
  };
  for (size_t t = 0; t < tools_.size(); ++t) {
    const Tool& tool = tools_[t];
    // A missing root is appended; under prune_all_descriptions that is all the tool gets, its
    // optional chunks having been removed above.
    if (!root_present[t]) {
      append(tool.root, tool);
      if (tool.all_descriptions) continue;
    }
    for (size_t chunk : tool.optional)
      if (uint32_t key = chunk_key_[chunk]; key != kNone && !surviving[key]) append(chunk, tool);
  }
  return JsonValue(std::move(result));
}

JsonValue DescriptionReinstatement::content_entry(const PreparedCatalog& catalog, const ReinstatedChunk& chunk) const {
  JsonValue entry = catalog.files().json[chunk.chunk];
  const uint32_t tool = chunk_tool_[chunk.chunk];
  // The copy is stripped for every chunk except a prune_optional_descriptions root; chunks of no
  // registered tool come back unchanged.
  if (tool != kNone && strips(chunk.chunk, tools_[tool])) policy::strip_descriptions_in_chunk_content(entry);
  return entry;
}

JsonValue DescriptionReinstatement::unscored_entry(const PreparedCatalog& catalog, const ReinstatedChunk& chunk) const {
  JsonValue full = content_entry(catalog, chunk);
  JsonObject entry;
  entry.set("file_path", JsonValue(std::string(full.string_member("file_path"))));
  // Only file_path and content are kept, so the score and any other member of the catalog entry
  // are dropped.
  if (JsonValue* content = full.get("content")) entry.set("content", std::move(*content));
  return JsonValue(std::move(entry));
}

void DescriptionReinstatement::add_contents(const PreparedCatalog& catalog, JsonArray& entries,
                                            Reinstated& reinstated) const {
  if (!reinstated.by_path) return;
  // Relies on the appended entries still being the last appended.size() of the list, in the order
  // apply added them.
  const size_t first = entries.size() - reinstated.appended.size();
  for (size_t i = 0; i < reinstated.appended.size(); ++i)
    entries[first + i] = content_entry(catalog, reinstated.appended[i]);
  // Cleared so that a second call returns at once.
  reinstated.by_path = false;
}

}  // namespace velthorn::engine
