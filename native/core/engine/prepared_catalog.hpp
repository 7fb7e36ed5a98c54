// A request's catalog prepared for pruning: what every request over the
// same tools needs from it, worked out once, so that a request costs what
// its selection costs rather than what the catalog holds.
//
// The scored entries of a catalog are, in this order, its decomposed JSON
// chunk entries, its enum value entries and its tool entries (a selector
// scores them in that order). Per policy context the catalog also keeps
// its plan: the partition into what the selection step scores and what it
// pins, the tools kept or dropped whole (their root chunk is scored: the
// prune_all policies) and the chunks of each.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/catalog/catalog_dict.hpp"
#include "core/catalog/catalog_index.hpp"
#include "core/engine/description_reinstatement.hpp"
#include "core/engine/recomposed_memo.hpp"
#include "core/json/value.hpp"
#include "core/policy/chunk_classification.hpp"
#include "core/policy/policy_context.hpp"
#include "core/retrieval/retrieve_core.hpp"
#include "core/retrieval/retrieve_tools.hpp"
#include "core/settings/path_config.hpp"
#include "core/settings/runtime_config.hpp"

namespace velthorn::engine {

struct ContextPlan {
  bool pins = false;
  JsonValue pinned;  // the pinned part, its chunk entries reduced to their paths
  // The scored chunk entries: their paths and their positions among the
  // catalog's scored entries.
  std::vector<std::string> json_paths;
  std::vector<size_t> json_positions;
  JsonArray md_entries;  // enum value entries: "file_path" and "content"
  std::vector<size_t> md_positions;
  // The tools kept or dropped whole: their tool entry positions and, for
  // each, the indexes of its chunks in json_paths.
  std::vector<size_t> whole_positions;
  std::vector<std::vector<size_t>> whole_chunks;
  std::vector<size_t> always;  // the chunks of every other tool
  // Recomposition runs under the scoring context (every description policy
  // replaced by the policy it scores like: descriptions are reinstated as a
  // step of their own before the mitigation) with options that follow from
  // the context, the catalog and the pinned required enum values alone.
  policy::PolicyContext scoring;
  RetrieveOptions options;
  // Under the description policies: what each tool gets back, by chunk.
  std::shared_ptr<const DescriptionReinstatement> descriptions;
  // What the tools came out as in earlier requests under this plan.
  std::shared_ptr<RecomposedMemo> recomposed = std::make_shared<RecomposedMemo>();
};

class PreparedCatalog {
 public:
  // The chunk lists are the handle's own, kept rather than copied: a large
  // catalog is held once.
  PreparedCatalog(std::shared_ptr<const CatalogIndex> index, std::shared_ptr<const CatalogDictFiles> files,
                  const PathConfig& paths);

  const CatalogIndex& index() const { return *index_; }
  const PathConfig& paths() const { return paths_; }
  // The catalog dictionary's "json" and "md" lists.
  const CatalogDictFiles& files() const { return *files_; }
  const RetrievalCatalog& retrieval() const { return retrieval_; }
  size_t entry_count() const { return entry_count_; }
  // The tool a chunk file belongs to, by its path; empty when none.
  const std::string& tool_of(const std::string& path) const;
  // For each decomposed JSON chunk entry of the catalog dictionary, in its
  // order: the tool it belongs to, and whether it is the tool's root chunk.
  const std::vector<std::string>& chunk_tools() const { return chunk_tools_; }
  const std::vector<bool>& chunk_roots() const { return chunk_roots_; }
  // The index of a decomposed JSON chunk entry among them, by its path;
  // -1 for a path that is none of them.
  ptrdiff_t chunk_index(const std::string& path) const;
  policy::ChunkRole chunk_role(size_t chunk) const { return chunk_roles_[chunk]; }
  // Whether the tool's decomposed root chunk lists no properties while the
  // schema it was given has some: only such a tool can need the
  // empty-optional mitigation. Worked out on first use, per tool.
  bool may_need_mitigation(const std::string& tool_id) const;
  // What a chunk path of the catalog resolves to in recomposition; nullptr
  // for a path that is not one of its chunks under a tool.
  const KnownPath* known_path(std::string_view path) const;
  // The plan of `context`, made on first use (a few dozen are kept).
  std::shared_ptr<const ContextPlan> plan(const policy::PolicyContext& context);

 private:
  ContextPlan make_plan(const policy::PolicyContext& context) const;

  std::shared_ptr<const CatalogIndex> index_;
  PathConfig paths_;
  std::shared_ptr<const CatalogDictFiles> files_;
  RetrievalCatalog retrieval_;
  size_t entry_count_ = 0;
  std::unordered_map<std::string, size_t> position_of_path_;
  std::vector<std::string> chunk_tools_;
  std::vector<bool> chunk_roots_;
  std::vector<policy::ChunkRole> chunk_roles_;
  std::unordered_map<std::string, KnownPath, TextHash, std::equal_to<>> known_paths_;
  // Per tool entry: 0 not worked out yet, 1 no, 2 yes (racing threads
  // store the same answer).
  mutable std::unique_ptr<std::atomic<uint8_t>[]> may_need_mitigation_;
  std::unordered_set<std::string> root_paths_;
  std::unordered_map<std::string, size_t> tool_position_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const ContextPlan>> plans_;
};

// One request's pruning over a prepared catalog: `scores` holds a score per
// scored entry (entry_count of them). Under the prune_all policies the
// `max_tools` best-scored tools reaching `threshold` are kept whole (ties
// in catalog order); then merge with the pinned part, rerank survival,
// description reinstatement, the empty-optional mitigation after the
// selector's `stage`, recomposition and the drop of tools that came out
// empty, in request order. `selection` receives what was recomposed
// ({"json", "md"}) when given.
std::vector<RecomposedToolRef> prune_prepared(PreparedCatalog& catalog, const policy::PolicyContext& context,
                         const std::vector<double>& scores, uint64_t max_tools, double threshold,
                         const std::string& stage, const RuntimeConfig& runtime, JsonValue* selection = nullptr);

}  // namespace velthorn::engine
