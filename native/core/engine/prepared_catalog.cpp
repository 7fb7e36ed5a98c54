#include "core/engine/prepared_catalog.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <optional>
#include <set>
#include <utility>

#include "core/catalog/enums.hpp"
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

// A root chunk's entry as the partition reads it: its path, and the enum
// values its content lists (the values a pinned tool keeps, which the
// partition takes as a set) as the one "enum" list of its content.
JsonValue root_stub(const JsonValue& entry) {
  JsonValue stub = path_entry(file_path_of(entry));
  JsonArray values;
  if (const JsonValue* content = entry.get("content")) collect_enums_into(*content, values);
  if (!values.empty()) {
    JsonObject content;
    content.set("enum", JsonValue(std::move(values)));
    stub.as_object().set("content", JsonValue(std::move(content)));
  }
  return stub;
}

// The "json" and "md" lists as a catalog dictionary of their own for the
// partition, which reads the enum values of root chunks alone: every chunk
// goes in as its path (a root chunk with its enum values), so that a large
// catalog is not copied for each plan.
JsonValue partition_input(const CatalogDictFiles& files, const std::unordered_set<std::string>& root_paths) {
  JsonArray json;
  json.reserve(files.json.size());
  for (const JsonValue& entry : files.json) {
    const std::string* path = entry.string_at("file_path");
    json.push_back(!path ? entry : root_paths.count(*path) ? root_stub(entry) : path_entry(*path));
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
  const std::string* asked = nullptr;  // a tool's entries mostly follow one another
  for (const JsonValue& entry : *items) {
    ptrdiff_t chunk = chunk_of(catalog, entry);
    if (chunk < 0) return true;
    const std::string& tool = catalog.chunk_tools()[chunk];
    if (asked && *asked == tool) continue;
    if (catalog.may_need_mitigation(tool)) return true;
    asked = &tool;
  }
  return false;
}

// The `max_tools` best-scored of the tools kept or dropped whole (their
// indexes in the plan), best first, ties in catalog order.
std::vector<size_t> best_whole_tools(const ContextPlan& plan, const std::vector<double>& scores, uint64_t max_tools) {
  const std::vector<size_t>& positions = plan.whole_positions;
  std::vector<size_t> order(positions.size());
  std::iota(order.begin(), order.end(), size_t{0});
  auto higher = [&](size_t a, size_t b) { return scores[positions[a]] > scores[positions[b]]; };
  const bool ordered = std::none_of(positions.begin(), positions.end(), [&](size_t p) { return std::isnan(scores[p]); });
  if (ordered && max_tools < order.size()) {
    // Without NaN, score then catalog order is a strict order: the best
    // few come out as the stable sort of all of them would give them.
    auto middle = order.begin() + static_cast<ptrdiff_t>(max_tools);
    std::partial_sort(order.begin(), middle, order.end(),
                      [&](size_t a, size_t b) { return higher(a, b) || (!higher(b, a) && a < b); });
    order.erase(middle, order.end());
    return order;
  }
  std::stable_sort(order.begin(), order.end(), higher);
  if (order.size() > max_tools) order.resize(max_tools);
  return order;
}

// The recomposed tools in the order the groups of `data` first name them,
// each with the drop of a tool that came out empty applied.
std::vector<RecomposedToolRef> recompose_all(const PreparedCatalog& catalog, const ContextPlan& plan,
                                             const policy::PolicyContext& context, const JsonValue& data,
                                             const RuntimeConfig& runtime) {
  JsonArray tools = retrieve_tools_from_catalog(plan.scoring, data, catalog.retrieval(), plan.options,
                                                catalog.paths(), runtime);
  JsonValue kept = policy::drop_recomposed_tools_with_empty_properties(JsonValue(std::move(tools)), catalog.index(),
                                                                       context, catalog.paths());
  std::vector<RecomposedToolRef> out;
  if (JsonArray* items = kept.if_array())
    for (JsonValue& tool : *items) out.push_back(std::make_shared<const RecomposedTool>(RecomposedTool{std::move(tool)}));
  return out;
}

// The chunks of one tool a request recomposes, in request order.
struct ToolChunks {
  const std::string* root;
  std::vector<const KnownPath*> chunks;
  std::vector<const std::string*> paths;
  std::vector<const ReinstatedChunk*> description_free;  // by chunk: given back description-free, else nullptr
  std::shared_ptr<RecomposedVariant> variant;
};

// More tools than this in one request are recomposed without the memo: a
// request that large is rarely sent again alike, and keeping its tools
// would only cost copies.
constexpr size_t kMemoTools = 1024;

// recompose_all through the plan's memo: each tool rebuilt from the chunks
// an earlier request rebuilt it from is taken from there, filtered anew
// only when the scores its enum values read changed. A request the memo
// cannot tell apart from its paths alone (a chunk the catalog does not
// know, an entry carrying its own content) goes the long way.
//
// Reinstated descriptions that travel as their paths alone (`reinstated`,
// the last entries of data["json"]) are known by their description-free
// KnownPath; the long way is given their content first.
std::vector<RecomposedToolRef> recompose(const PreparedCatalog& catalog, const ContextPlan& plan,
                                         const policy::PolicyContext& context, JsonValue& data,
                                         const RuntimeConfig& runtime, Reinstated* reinstated) {
  auto long_way = [&] {
    if (reinstated && reinstated->by_path)
      plan.descriptions->add_contents(catalog, *data.array_at("json"), *reinstated);
    return recompose_all(catalog, plan, context, data, runtime);
  };
  std::vector<ToolChunks> groups;
  std::unordered_map<std::string_view, size_t> group_of;
  if (const JsonArray* entries = data.array_at("json")) {
    const size_t first_reinstated =
        reinstated && reinstated->by_path ? entries->size() - reinstated->appended.size() : entries->size();
    for (size_t i = 0; i < entries->size(); ++i) {
      const JsonValue& entry = (*entries)[i];
      const std::string* path = entry.string_at("file_path");
      if (!path) continue;  // recomposition passes it over
      const JsonValue* content = entry.get("content");
      const KnownPath* known = catalog.known_path(*path);
      if ((content && content->is_object()) || !known) return long_way();
      const ReinstatedChunk* free = nullptr;
      if (i >= first_reinstated && reinstated->appended[i - first_reinstated].description_free) {
        free = &reinstated->appended[i - first_reinstated];
        known = free->description_free;
      }
      auto [at, added] = group_of.try_emplace(known->root, groups.size());
      if (added) groups.push_back(ToolChunks{&known->root, {}, {}, {}, nullptr});
      groups[at->second].chunks.push_back(known);
      groups[at->second].paths.push_back(path);
      groups[at->second].description_free.push_back(free);
    }
  }
  if (groups.size() > kMemoTools) return long_way();

  RecomposedMemo& memo = *plan.recomposed;
  JsonArray missing;
  std::vector<ToolChunks*> made;
  for (ToolChunks& group : groups) {
    group.variant = memo.find(*group.root, group.chunks);
    if (group.variant) continue;
    made.push_back(&group);
    for (size_t i = 0; i < group.paths.size(); ++i)
      missing.push_back(group.description_free[i] ? plan.descriptions->unscored_entry(catalog, *group.description_free[i])
                                                  : path_entry(*group.paths[i]));
  }
  if (!made.empty()) {
    // Entries without scores: the enum lists come out unfiltered.
    JsonObject unscored;
    unscored.set("json", JsonValue(std::move(missing)));
    JsonArray tools = retrieve_tools_from_catalog(plan.scoring, JsonValue(std::move(unscored)), catalog.retrieval(),
                                                  plan.options, catalog.paths(), runtime);
    if (tools.size() != made.size()) return long_way();
    for (size_t i = 0; i < made.size(); ++i) {
      Unfiltered unfiltered;
      if (const std::string* name = tools[i].string_at("name")) unfiltered.name = *name;
      enum_value_texts(tools[i], unfiltered.enum_texts);
      unfiltered.tool = std::move(tools[i]);
      made[i]->variant = memo.keep(*made[i]->root, made[i]->chunks, std::move(unfiltered));
    }
  }

  std::optional<ScoreMap> scores;  // read only for tools with enum values
  std::vector<RecomposedToolRef> out;
  out.reserve(groups.size());
  for (const ToolChunks& group : groups) {
    const Unfiltered& unfiltered = group.variant->unfiltered();
    EnumReading reading;
    if (!unfiltered.enum_texts.empty()) {
      if (!scores) scores.emplace(recomposition_scores(data));
      reading.scored = !scores->empty();
      reading.threshold = std::bit_cast<uint64_t>(runtime.enum_score);
      if (reading.scored) {
        reading.scores.reserve(unfiltered.enum_texts.size());
        for (const std::string& text : unfiltered.enum_texts) {
          auto found = scores->find(text);
          reading.scores.push_back(found == scores->end() ? EnumReading::kAbsent
                                                          : std::bit_cast<uint64_t>(found->second));
        }
      }
    }
    RecomposedToolRef tool = group.variant->filtered(reading);
    if (!tool) {
      JsonArray one;
      one.push_back(unfiltered.tool);
      if (reading.scored) filter_recomposed_enums(one.back(), unfiltered.name, *scores, plan.options, runtime);
      JsonValue kept = policy::drop_recomposed_tools_with_empty_properties(JsonValue(std::move(one)),
                                                                           catalog.index(), context, catalog.paths());
      RecomposedTool result;
      result.kept = true;
      if (JsonArray* items = kept.if_array(); items && !items->empty()) {
        result.tool = std::move(items->front());
      } else {
        result.dropped = true;
      }
      tool = std::make_shared<const RecomposedTool>(std::move(result));
      group.variant->keep(std::move(reading), tool);
    }
    if (!tool->dropped) out.push_back(std::move(tool));
  }
  return out;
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
  // The root chunks decide the partition only through an override that
  // prunes optional parameters: without one they are not looked at.
  const bool override_may_pin = std::any_of(context.per_tool.begin(), context.per_tool.end(),
                                            [](const auto& item) { return policy::is_optional_pruning(item.second); });
  JsonArray root_stubs;
  if (override_may_pin)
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
  // The tool of each scored chunk, as tool_of gives it: read by the
  // chunk's position once found rather than by its path again (an entry
  // that is no chunk has none).
  static const std::string kNoTool;
  std::vector<const std::string*> scored_tools;
  if (scored_json) {
    plan.json_positions.reserve(scored_json->size());
    plan.json_paths.reserve(scored_json->size());
    scored_tools.reserve(scored_json->size());
    for (const JsonValue& entry : *scored_json) {
      std::string path = file_path_of(entry);
      auto position = position_of_path_.find(path);
      const bool chunk = position != position_of_path_.end() && position->second < chunk_roles_.size();
      plan.json_positions.push_back(position == position_of_path_.end() ? 0 : position->second);
      const std::string& tool = chunk ? chunk_tools_[position->second] : kNoTool;
      if (chunk ? chunk_roots_[position->second] : root_paths_.count(path) > 0) whole.push_back(tool);
      scored_tools.push_back(&tool);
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
    auto found = whole_index.find(*scored_tools[i]);
    (found == whole_index.end() ? plan.always : plan.whole_chunks[found->second]).push_back(i);
  }
  if (policy::needs_description_reinstate(context))
    plan.descriptions = std::make_shared<const DescriptionReinstatement>(*this, context);
  return plan;
}

std::vector<RecomposedToolRef> prune_prepared(PreparedCatalog& catalog, const policy::PolicyContext& context,
                                              const std::vector<double>& scores, uint64_t max_tools,
                                              double threshold, const std::string& stage,
                                              const RuntimeConfig& runtime, JsonValue* selection) {
  const PathConfig& paths = catalog.paths();
  std::shared_ptr<const ContextPlan> plan = catalog.plan(context);

  // The best-scored tools of those kept or dropped whole, each kept only
  // when it also reaches the threshold.
  std::vector<size_t> chosen = plan->always;
  for (size_t best : best_whole_tools(*plan, scores, max_tools))
    if (scores[plan->whole_positions[best]] >= threshold)
      chosen.insert(chosen.end(), plan->whole_chunks[best].begin(), plan->whole_chunks[best].end());
  std::sort(chosen.begin(), chosen.end());

  auto scored_entry = [&](size_t chunk) {
    JsonValue entry = path_entry(plan->json_paths[chunk]);
    entry.as_object().set("score", JsonValue(scores[plan->json_positions[chunk]]));
    return entry;
  };
  JsonArray selected;
  selected.reserve(chosen.size());
  for (size_t i : chosen) selected.push_back(scored_entry(i));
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
  parts.set("json", JsonValue(std::move(selected)));
  parts.set("md", JsonValue(std::move(matched_md)));
  JsonValue merged = plan->pins ? policy::merge_catalog(JsonValue(std::move(parts)), plan->pinned)
                                : JsonValue(std::move(parts));

  JsonValue* merged_json = merged.get("json");
  JsonValue entries = filter_scored_entries(catalog, merged_json ? std::move(*merged_json) : JsonValue(JsonArray()),
                                            context, threshold, runtime);
  // Reinstated chunks travel as their paths alone unless what was
  // recomposed is asked for or the mitigation reads them.
  Reinstated reinstated;
  const DescriptionReinstatement* descriptions =
      plan->descriptions && plan->descriptions->usable() ? plan->descriptions.get() : nullptr;
  if (descriptions)
    entries = descriptions->apply(catalog, std::move(entries), selection == nullptr, reinstated);
  else if (policy::needs_description_reinstate(context))
    entries = policy::append_description_reinstate_entries(context, std::move(entries), &catalog.files().json, paths);
  if (may_need_mitigation(catalog, entries)) {
    if (descriptions) descriptions->add_contents(catalog, *entries.if_array(), reinstated);
    descriptions = nullptr;
    // The fallback of the empty-optional mitigation: the scored chunks of
    // the tools that still have chunks.
    std::unordered_set<std::string> kept;
    if (const JsonArray* items = entries.if_array())
      for (const JsonValue& entry : *items)
        if (const std::string* path = entry.string_at("file_path"))
          if (const std::string& tool = catalog.tool_of(*path); !tool.empty()) kept.insert(tool);
    JsonArray fallback;
    for (size_t i : chosen)
      if (kept.count(catalog.tool_of(plan->json_paths[i]))) fallback.push_back(scored_entry(i));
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

  std::vector<RecomposedToolRef> tools =
      recompose(catalog, *plan, context, recomposed_from, runtime, descriptions ? &reinstated : nullptr);
  if (selection) *selection = std::move(recomposed_from);
  return tools;
}

}  // namespace velthorn::engine
