// Splitting a catalog dictionary before the selection step, and joining
// the parts again afterwards.
//
// Root chunks of tools under optional pruning hold the required properties,
// which must survive whatever the selection step decides: they go to a
// pinned part that bypasses it, with the enum value files of their enum
// values and the required enum values per family and per tool. Everything
// else goes to the processed part, which the selection step scores.
#pragma once

#include <utility>

#include "core/json/value.hpp"
#include "core/policy/policy_context.hpp"
#include "core/settings/path_config.hpp"

namespace velthorn::policy {

// Whether a family policy, or the effective policy of a tool with a chunk in
// data["json"], prunes optional properties only.
bool catalog_needs_partition(const JsonValue& data, const PolicyContext& context, const PathConfig& paths);
// Whether a family policy, or the effective policy of such a tool, is not
// always_include.
bool catalog_needs_pruned_recompose(const JsonValue& data, const PolicyContext& context, const PathConfig& paths);

// (processed, pinned); (data, {}) when nothing needs partitioning. The
// entries are moved, not copied: the caller hands over its converted value.
std::pair<JsonValue, JsonValue> partition_catalog(JsonValue data, const PolicyContext& context,
                                                  const PathConfig& paths);

// `processed` with the pinned chunks appended to its "json" and "md" lists
// and the required enum values of `pinned` copied over.
JsonValue merge_catalog(JsonValue processed, const JsonValue& pinned);

}  // namespace velthorn::policy
