// Retrieval from a catalog under a request's policies: the options derived
// from the policy context and the catalog, description reinstatement, and
// the recomposition core.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/catalog/catalog_index.hpp"
#include "core/json/value.hpp"
#include "core/policy/policy_context.hpp"
#include "core/result.hpp"
#include "core/retrieval/decomposed_catalog.hpp"
#include "core/retrieval/retrieve_core.hpp"
#include "core/settings/path_config.hpp"
#include "core/settings/runtime_config.hpp"

namespace velthorn {

// Everything retrieval derives from a catalog index and the path settings
// alone. A catalog held in a native handle is immutable, so this is made
// once per handle and settings and shared by every request after that.
struct RetrievalCatalog {
  JsonValue catalog;  // the full catalog dictionary
  ChunkStore store;  // its decomposed JSON chunks by key
  // The ids of the tools the store has chunks of (the tools that can be
  // put under optional pruning).
  TextSet tool_ids;
  std::vector<std::string> system_required;
  std::vector<std::string> mcp_required;
  std::unordered_map<std::string, std::vector<std::string>> required_by_tool;
};

// `catalog` is the catalog dictionary of `index`, exported with `prefix`.
// The store holds the chunks the export parsed already, and parses only
// what the export lists as Markdown although it has the JSON extension too.
RetrievalCatalog make_retrieval_catalog(JsonValue catalog, std::string_view prefix, const CatalogIndex& index,
                                        const PathConfig& paths);
// The same from the catalog's "json" list alone, for a caller that keeps the
// lists itself: no catalog dictionary kept, no required enum values (an
// export of an index has none at its top level) and no description
// reinstatement from it. The store borrows the chunks of the list, which
// `keeps` keeps alive; with `keeps` null it copies them.
RetrievalCatalog make_retrieval_catalog(const JsonArray& json_entries, std::shared_ptr<const void> keeps,
                                        std::string_view prefix, const CatalogIndex& index, const PathConfig& paths);

// The keep sets from the catalog's required enum values (the system set
// falls back to `preserve_values` when the catalog has none), and the
// tools under optional pruning: those of the store whose effective policy
// is prune_optional or prune_optional_descriptions. The score filter is off.
RetrieveOptions build_process_groups_options(const policy::PolicyContext& ctx, const RetrievalCatalog& catalog,
                                             const std::optional<std::vector<std::string>>& preserve_values);

// Recomposes the chunks `data` names (its "json" entries are the
// survivors), after reinstating the chunks the description policies call
// for. Never fails.
JsonArray retrieve_tools_from_catalog(const policy::PolicyContext& ctx, const JsonValue& data,
                                      const RetrievalCatalog& catalog, const RetrieveOptions& options,
                                      const PathConfig& paths, const RuntimeConfig& runtime);

// The catalog dictionary to recompose from: the export of the index that a
// {"tools", "files"} value describes; else the catalog itself when its
// "json" list is not empty; else the survivor data.
JsonValue resolve_build_catalog(const JsonValue& catalog, const JsonValue& survivor_data, const PathConfig& paths);

// The tool count of a catalog in any shape, as a signed integer; an
// Overflow failure "catalog tool count overflow" when it does not fit.
Result<int64_t> retrieve_catalog_tool_count(const JsonValue& data, const PathConfig& paths);

}  // namespace velthorn
