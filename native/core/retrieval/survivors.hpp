// Names-based answers of a selection step: the tools, the property paths
// per tool and the enum values it wants, resolved to catalog entries.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/catalog/catalog_index.hpp"
#include "core/json/value.hpp"
#include "core/policy/policy_context.hpp"
#include "core/result.hpp"
#include "core/settings/path_config.hpp"
#include "core/settings/runtime_config.hpp"
#include "core/tokenizer/tokenizer.hpp"

namespace velthorn {

inline constexpr std::string_view kSurvivorsNeedTools = "survivors JSON must include a \"tools\" array";

struct NamedSurvivors {
  std::vector<std::string> tools;  // order and duplicates kept
  // Per tool id, property paths with "." between nested names.
  std::unordered_map<std::string, std::vector<std::string>> properties;
  std::vector<std::string> enums;

  // Non-string elements are ignored; fails (a Value failure) when there is
  // no "tools" array.
  static Result<NamedSurvivors> from_value(const JsonValue& value);
};

// {"json": [...], "md": [...]}: copies of the catalog entries the names
// designate, in the order of the names; names that match nothing are
// dropped. `json` and `md` are the lists of a catalog dictionary.
JsonValue resolve_survivors_from_names(const JsonArray& json, const JsonArray& md, const NamedSurvivors& survivors,
                                       const PathConfig& paths);

// Builds a catalog from the tool definitions, resolves the names against
// it and recomposes the designated chunks under `ctx`, as retrieval from a
// catalog does (no score filter).
JsonArray recompose_tools_from_names(const JsonValue& tools, const NamedSurvivors& survivors,
                                     const policy::PolicyContext& ctx, const PathConfig& paths,
                                     const RuntimeConfig& runtime, const tokens::TokenCounter& counter);
// The same against a catalog built already from the definitions.
JsonArray recompose_tools_from_names(const CatalogIndex& index, const NamedSurvivors& survivors,
                                     const policy::PolicyContext& ctx, const PathConfig& paths,
                                     const RuntimeConfig& runtime);

}  // namespace velthorn
