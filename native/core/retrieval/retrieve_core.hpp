// Recomposition of pruned tools from the chunks a selection step chose:
// each tool is rebuilt from its root chunk by deep-merging the chosen
// optional-property chunks and the chunks of the properties enclosing them,
// then its enum lists are filtered by score.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json/value.hpp"
#include "core/retrieval/decomposed_catalog.hpp"
#include "core/retrieval/enum_filter.hpp"
#include "core/settings/path_config.hpp"
#include "core/settings/runtime_config.hpp"

namespace velthorn {

// What a chunk path resolves to when the store holds its decomposed key:
// then no survivor can resolve it otherwise, and the rest follows from the
// key alone.
struct KnownPath {
  std::string key;       // the decomposed key the store holds the chunk under
  std::string root;      // the key of its tool's root chunk
  bool root_file = false;  // whether the key is a tool's root file itself
};

// Whether a resolved chunk key names a tool's root file: a single
// component below the decomposed root (or in all) with the JSON extension.
bool is_root_file_key(std::string_view key, const PathConfig& paths);

struct RetrieveOptions {
  // Enum values that must stay, per tool name.
  std::unordered_map<std::string, TextSet, TextHash, std::equal_to<>> required_by_tool;
  // Tools whose enum lists are filtered with a keep set.
  TextSet prune_optional_tools;
  // Fallback keep sets, in this order.
  std::optional<TextSet> system_preserve;
  std::optional<TextSet> mcp_preserve;
  // Drop "json" entries scored at or below the decomposed score.
  bool apply_decomposed_score_filter = false;
  // When set, answers membership of prune_optional_tools instead of the
  // set: retrieval from a large catalog decides per recomposed tool rather
  // than listing every tool of the catalog on each call.
  std::function<bool(std::string_view)> is_prune_optional_tool;
  // When set, what a path resolves to for the paths the caller worked out
  // before (nullptr for the others, resolved per call): a prepared catalog
  // knows its chunks' paths.
  std::function<const KnownPath*(std::string_view path)> known_path;

  bool prunes_optional(std::string_view tool) const {
    return is_prune_optional_tool ? is_prune_optional_tool(tool) : prune_optional_tools.contains(tool);
  }
};

using TextListMap = std::map<std::string, std::vector<std::string>>;

// The options from their loose parts: the first of the two maps that is
// given becomes required_by_tool; lists become sets; an absent
// prune_optional_tools is empty, absent preserve lists stay absent. The
// score filter is off.
RetrieveOptions process_groups_options_from_fields(std::optional<std::vector<std::string>> system_preserve,
                                                   std::optional<std::vector<std::string>> mcp_preserve,
                                                   std::optional<TextListMap> required_by_tool,
                                                   std::optional<TextListMap> required_enum_values_by_tool,
                                                   std::optional<std::vector<std::string>> prune_optional_tools);

// The tools rebuilt from the chunks `data` names (a list of file entries, or
// a catalog dictionary whose members other than "md" hold entries), in no
// particular order. Chunk contents come from `survivors`, then `store` (a
// survivor replaces a store entry of the same key). Never fails: a path that
// names no chunk writes "Warning: File not found: {path}" to standard error
// and is passed over.
JsonArray retrieve_core(const JsonValue& data, const JsonFileMap& store, const JsonFileMap& survivors,
                        const RetrieveOptions& options, const PathConfig& paths, const RuntimeConfig& runtime);
JsonArray retrieve_core(const JsonValue& data, const ChunkStore& store, const JsonFileMap& survivors,
                        const RetrieveOptions& options, const PathConfig& paths, const RuntimeConfig& runtime);

// The scores the enum lists of recomposed tools are filtered by: `data`'s
// Markdown entries by content text, then its JSON entries by file path.
ScoreMap recomposition_scores(const JsonValue& data);

// The enum filter recomposition applies to a tool it rebuilt, named `name`
// (when `scores` holds any).
void filter_recomposed_enums(JsonValue& tool, const std::string& name, const ScoreMap& scores,
                             const RetrieveOptions& options, const RuntimeConfig& runtime);

}  // namespace velthorn
