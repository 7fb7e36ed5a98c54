#include "core/engine/prepared_catalog.hpp"

#include <algorithm>
#include <numeric>
#include <set>
#include <utility>

#include "core/policy/chunk_classification.hpp"
#include "core/policy/descriptions.hpp"
#include "core/policy/mitigation.hpp"
#include "core/policy/partition.hpp"
#include "core/policy/rerank.hpp"
#include "core/policy/tool_policy.hpp"

namespace velthorn::engine {

namespace {

JsonValue path_entry(std::string path) {
  JsonObject entry;
  entry.set("file_path", JsonValue(std::move(path)));
  return JsonValue(std::move(entry));
}

std::string file_path_of(const JsonValue& entry) { return std::string(entry.string_member("file_path")); }

// The "json" and "md" lists as a catalog dictionary of their own for the
// partition, which reads the content of root chunks alone (the enum values
// a pinned tool keeps): every other chunk goes in as its path, so that a
// large catalog is not copied whole for each plan.
JsonValue partition_input(const CatalogDictFiles& files, const std::unordered_set<std::string>& root_paths) {
  JsonArray json;
  json.reserve(files.json.size());
  for (const JsonValue& entry : files.json) {
    const std::string* path = entry.string_at("file_path");
    json.push_back(path && !root_paths.count(*path) ? path_entry(*path) : entry);
  }
  JsonObject dict;
  dict.set("json", JsonValue(std::move(json)));
  dict.set("md", JsonValue(files.md));
  return JsonValue(std::move(dict));
}

// The plans' key: everything of a context that decides a plan.
std::string context_key(const policy::PolicyContext& context) {
  std::string key;
  key += static_cast<char>('0' + static_cast<int>(context.system_policy));
  key += static_cast<char>('0' + static_cast<int>(context.mcp_policy));
  key += context.tool_kind ? static_cast<char>('0' + static_cast<int>(*context.tool_kind)) : '-';
  std::vector<std::pair<std::string_view, policy::ToolPolicy>> overrides(context.per_tool.begin(),
                                                                        context.per_tool.end());
  std::sort(overrides.begin(), overrides.end());
  for (const auto& [name, policy] : overrides) {
    key += std::to_string(name.size());
    key += ':';
    key += name;
    key += static_cast<char>('0' + static_cast<int>(policy));
  }
  return key;
}

// The context recomposition runs under: every description policy replaced
// by the policy it scores like. The pipeline reinstates descriptions as a
// step of its own, before the empty-optional mitigation; reinstating twice
// would give a prune_all_descriptions tool back every property it lost.
policy::PolicyContext scoring_context(const policy::PolicyContext& context) {
  policy::PolicyContext out = context;
  out.system_policy = policy::scoring_policy(context.system_policy);
  out.mcp_policy = policy::scoring_policy(context.mcp_policy);
  for (auto& [name, policy] : out.per_tool) policy = policy::scoring_policy(policy);
  return out;
}

// The text values of a list member of `value`, into `out`.
void collect_texts(const JsonValue& value, std::string_view key, std::set<std::string>& out) {
  if (const JsonArray* items = value.array_at(key))
    for (const JsonValue& item : *items)
      if (const std::string* text = item.if_string()) out.insert(*text);
}

// The catalog's index of the chunk an entry names; -1 when the entry names
// none of its decomposed JSON chunks.
ptrdiff_t chunk_of(const PreparedCatalog& catalog, const JsonValue& entry) {
  const std::string* path = entry.string_at("file_path");
  return path ? catalog.chunk_index(*path) : -1;
}

// policy::filter_recompose_json_entries without paths named by a model,
// each chunk's role and tool read from the catalog rather than worked out
// from its path again (an entry the catalog does not know goes the long way).
JsonValue filter_scored_entries(const PreparedCatalog& catalog, JsonValue list, const policy::PolicyContext& context,
                                double threshold, const RuntimeConfig& runtime) {
  JsonArray* items = list.if_array();
  if (!items) return JsonValue(JsonArray());
  std::erase_if(*items, [&](const JsonValue& entry) {
    ptrdiff_t chunk = chunk_of(catalog, entry);
    if (chunk < 0)
      return policy::chunk_info(entry, catalog.paths()).role != policy::ChunkRole::Root &&
             !policy::optional_leaf_survived_rerank(entry, context, threshold, std::nullopt, catalog.paths(), runtime);
    switch (catalog.chunk_role(static_cast<size_t>(chunk))) {
      case policy::ChunkRole::Root:
        return false;
      case policy::ChunkRole::Optional:
        return !policy::optional_chunk_survives_score(context, entry, catalog.chunk_tools()[chunk], threshold);
      default:
        return true;
    }
  });
  return list;
}

// Whether the empty-optional mitigation can change `entries`: only when one
// of their tools may need it (an entry the catalog does not know may).
bool may_need_mitigation(const PreparedCatalog& catalog, const JsonValue& entries) {
  const JsonArray* items = entries.if_array();
  if (!items) return true;
  for (const JsonValue& entry : *items) {
    ptrdiff_t chunk = chunk_of(catalog, entry);
    if (chunk < 0 || catalog.may_need_mitigation(catalog.chunk_tools()[chunk])) return true;
  }
  return false;
}

}  // namespace

PreparedCatalog::PreparedCatalog(std::shared_ptr<const CatalogIndex> index,
                                 std::shared_ptr<const CatalogDictFiles> shared_files, const PathConfig& paths)
    : index_(std::move(index)),
      paths_(paths),
      files_(std::move(shared_files)),
      retrieval_(make_retrieval_catalog(files_->json, files_, paths.catalog_prefix, *index_, paths)) {
  const CatalogDictFiles& files = *files_;
  const size_t first_md = files.json.size(), first_tool = first_md + files.md.size();
  entry_count_ = first_tool + index_->tools.size();
  chunk_tools_.reserve(files.json.size());
  chunk_roles_.reserve(files.json.size());
  position_of_path_.reserve(entry_count_);
  for (size_t i = 0; i < files.json.size(); ++i) {
    std::string path = file_path_of(files.json[i]);
    policy::ChunkInfo info = policy::chunk_info(files.json[i], paths);
    chunk_tools_.push_back(policy::root_tool_id(files.json[i], info, paths));
    chunk_roles_.push_back(info.role);
    chunk_roots_.push_back(info.role == policy::ChunkRole::Root);
    if (chunk_roots_.back()) root_paths_.insert(path);
    if (info.root_key && retrieval_.store.find(*info.decomposed_key)) {
      const bool root_file = is_root_file_key(*info.decomposed_key, paths);
      known_paths_.emplace(path, KnownPath{std::move(*info.decomposed_key), std::move(*info.root_key), root_file});
    }
    position_of_path_[std::move(path)] = i;
  }
  for (size_t i = 0; i < files.md.size(); ++i) position_of_path_[file_path_of(files.md[i])] = first_md + i;
  for (size_t i = 0; i < index_->tools.size(); ++i)
    tool_position_[std::string(index_->tools[i].string_member("id"))] = first_tool + i;
  may_need_mitigation_ = std::make_unique<std::atomic<uint8_t>[]>(index_->tools.size());
}

ptrdiff_t PreparedCatalog::chunk_index(const std::string& path) const {
  auto found = position_of_path_.find(path);
  if (found == position_of_path_.end() || found->second >= chunk_roles_.size()) return -1;
  return static_cast<ptrdiff_t>(found->second);
}

const KnownPath* PreparedCatalog::known_path(std::string_view path) const {
  auto found = known_paths_.find(path);
  return found == known_paths_.end() ? nullptr : &found->second;
}

bool PreparedCatalog::may_need_mitigation(const std::string& tool_id) const {
  auto found = tool_position_.find(tool_id);
  if (found == tool_position_.end()) return true;  // not known here: the mitigation decides
  std::atomic<uint8_t>& state = may_need_mitigation_[found->second - (entry_count_ - index_->tools.size())];
  uint8_t known = state.load(std::memory_order_relaxed);
  if (!known) {
    bool may = policy::tool_id_has_empty_decomposed_root(*index_, tool_id, paths_) &&
               !policy::tool_id_had_empty_original_root_properties(*index_, tool_id, paths_);
    known = may ? 2 : 1;
    state.store(known, std::memory_order_relaxed);
  }
  return known == 2;
}

const std::string& PreparedCatalog::tool_of(const std::string& path) const {
  static const std::string kNone;
  ptrdiff_t chunk = chunk_index(path);
  return chunk < 0 ? kNone : chunk_tools_[static_cast<size_t>(chunk)];
}

std::shared_ptr<const ContextPlan> PreparedCatalog::plan(const policy::PolicyContext& context) {
  std::string key = context_key(context);
  {
    std::lock_guard lock(mutex_);
    if (auto found = plans_.find(key); found != plans_.end()) return found->second;
  }
  auto made = std::make_shared<const ContextPlan>(make_plan(context));
  std::lock_guard lock(mutex_);
  if (plans_.size() >= 32) plans_.clear();
  return plans_.emplace(std::move(key), std::move(made)).first->second;
}

ContextPlan PreparedCatalog::make_plan(const policy::PolicyContext& context) const {
  ContextPlan plan;
  JsonArray root_stubs;
  for (const std::string& path : root_paths_) root_stubs.push_back(path_entry(path));
  JsonObject stubs;
  stubs.set("json", JsonValue(std::move(root_stubs)));
  // What the selection step scores: the catalog's own lists, unless the
  // context pins part of them.
  const JsonArray* scored_json = &files_->json;
  const JsonArray* scored_md = &files_->md;
  JsonValue processed;
  if (policy::catalog_needs_partition(JsonValue(std::move(stubs)), context, paths_)) {
    auto [scored, pinned] = policy::partition_catalog(partition_input(*files_, root_paths_), context, paths_);
    processed = std::move(scored);
    scored_json = processed.array_at("json");
    scored_md = processed.array_at("md");
    // Recomposition takes a chunk missing from the entries from the catalog,
    // where it is the same, so a pinned chunk travels as its path alone.
    if (const JsonObject* members = pinned.if_object(); members && !members->empty()) {
      plan.pins = true;
      if (JsonArray* json = pinned.array_at("json"))
        for (JsonValue& entry : *json) entry = path_entry(file_path_of(entry));
      plan.pinned = std::move(pinned);
    }
  }
  std::vector<std::string> whole;
  if (scored_json) {
    for (const JsonValue& entry : *scored_json) {
      std::string path = file_path_of(entry);
      auto position = position_of_path_.find(path);
      plan.json_positions.push_back(position == position_of_path_.end() ? 0 : position->second);
      if (root_paths_.count(path)) whole.push_back(tool_of(path));
      plan.json_paths.push_back(std::move(path));
    }
  }
  if (scored_md) {
    for (const JsonValue& entry : *scored_md) {
      std::string path = file_path_of(entry);
      auto position = position_of_path_.find(path);
      plan.md_positions.push_back(position == position_of_path_.end() ? 0 : position->second);
      JsonObject kept;
      kept.set("file_path", JsonValue(std::move(path)));
      if (const JsonValue* content = entry.get("content")) kept.set("content", *content);
      plan.md_entries.push_back(JsonValue(std::move(kept)));
    }
  }
  std::unordered_map<std::string, size_t> whole_index;
  for (const std::string& tool : whole) {
    auto position = tool_position_.find(tool);
    plan.whole_positions.push_back(position == tool_position_.end() ? 0 : position->second);
    whole_index.emplace(tool, whole_index.size());
  }
  // What recomposition keeps of the enum values: the required ones the
  // pinned part carries.
  std::set<std::string> preserve;
  collect_texts(plan.pinned, "system_required_enum_values", preserve);
  collect_texts(plan.pinned, "mcp_required_enum_values", preserve);
  std::optional<std::vector<std::string>> preserve_values;
  if (!preserve.empty()) preserve_values.emplace(preserve.begin(), preserve.end());
  plan.scoring = scoring_context(context);
  plan.options = build_process_groups_options(plan.scoring, retrieval_, preserve_values);
  plan.options.apply_decomposed_score_filter = false;
  // The plan lives in this catalog and is used with it.
  plan.options.known_path = [this](std::string_view path) { return known_path(path); };
  plan.whole_chunks.resize(whole.size());
  for (size_t i = 0; i < plan.json_paths.size(); ++i) {
    auto found = whole_index.find(tool_of(plan.json_paths[i]));
    (found == whole_index.end() ? plan.always : plan.whole_chunks[found->second]).push_back(i);
  }
  return plan;
}

JsonArray prune_prepared(PreparedCatalog& catalog, const policy::PolicyContext& context,
                         const std::vector<double>& scores, uint64_t max_tools, double threshold,
                         const std::string& stage, const RuntimeConfig& runtime, JsonValue* selection) {
  const PathConfig& paths = catalog.paths();
  std::shared_ptr<const ContextPlan> plan = catalog.plan(context);

  // The best-scored tools of those kept or dropped whole, ties in catalog
  // order; each kept only when it also reaches the threshold.
  std::vector<size_t> order(plan->whole_positions.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return scores[plan->whole_positions[a]] > scores[plan->whole_positions[b]];
  });
  if (order.size() > max_tools) order.resize(max_tools);
  std::vector<size_t> chosen = plan->always;
  for (size_t best : order)
    if (scores[plan->whole_positions[best]] >= threshold)
      chosen.insert(chosen.end(), plan->whole_chunks[best].begin(), plan->whole_chunks[best].end());
  std::sort(chosen.begin(), chosen.end());

  JsonArray selected;
  selected.reserve(chosen.size());
  for (size_t i : chosen) {
    JsonValue entry = path_entry(plan->json_paths[i]);
    entry.as_object().set("score", JsonValue(scores[plan->json_positions[i]]));
    selected.push_back(std::move(entry));
  }
  // An enum value missing from the scores counts as scored 0.0, so only the
  // matched ones go on.
  JsonArray matched_md;
  for (size_t i = 0; i < plan->md_entries.size(); ++i) {
    double score = scores[plan->md_positions[i]];
    if (!(score > 0.0)) continue;
    JsonValue entry = plan->md_entries[i];
    entry.as_object().set("score", JsonValue(score));
    matched_md.push_back(std::move(entry));
  }
  JsonObject parts;
  parts.set("json", JsonValue(selected));
  parts.set("md", JsonValue(std::move(matched_md)));
  JsonValue merged = plan->pins ? policy::merge_catalog(JsonValue(std::move(parts)), plan->pinned)
                                : JsonValue(std::move(parts));

  const JsonValue* merged_json = merged.get("json");
  JsonValue entries = filter_scored_entries(catalog, merged_json ? *merged_json : JsonValue(JsonArray()), context,
                                            threshold, runtime);
  if (policy::needs_description_reinstate(context))
    entries = policy::append_description_reinstate_entries(context, std::move(entries), &catalog.files().json, paths);
  if (may_need_mitigation(catalog, entries)) {
    // The fallback of the empty-optional mitigation: the scored chunks of
    // the tools that still have chunks.
    std::unordered_set<std::string> kept;
    if (const JsonArray* items = entries.if_array())
      for (const JsonValue& entry : *items)
        if (const std::string* path = entry.string_at("file_path"))
          if (const std::string& tool = catalog.tool_of(*path); !tool.empty()) kept.insert(tool);
    JsonArray fallback;
    for (const JsonValue& entry : selected)
      if (kept.count(catalog.tool_of(file_path_of(entry)))) fallback.push_back(entry);
    JsonObject post_rerank;
    post_rerank.set("json", JsonValue(std::move(fallback)));
    entries = policy::mitigate_empty_optional_properties(std::move(entries), catalog.index(), context,
                                                         JsonValue(std::move(post_rerank)), {stage}, paths, runtime);
  }

  JsonObject data;
  data.set("json", std::move(entries));
  JsonValue* merged_md = merged.get("md");
  data.set("md", merged_md ? std::move(*merged_md) : JsonValue(JsonArray()));
  JsonValue recomposed_from(std::move(data));

  JsonArray tools =
      retrieve_tools_from_catalog(plan->scoring, recomposed_from, catalog.retrieval(), plan->options, paths, runtime);
  JsonValue kept_tools = policy::drop_recomposed_tools_with_empty_properties(JsonValue(std::move(tools)),
                                                                           catalog.index(), context, paths);
  if (selection) *selection = std::move(recomposed_from);
  if (JsonArray* items = kept_tools.if_array()) return std::move(*items);
  return JsonArray();
}

}  // namespace velthorn::engine
