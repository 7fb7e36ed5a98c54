// What a selection left out: the catalog entries that did not survive,
// matched by a survivor key so that any spelling of a chunk's path counts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/retrieval/retrieve_core.hpp"
#include "core/settings/runtime_config.hpp"

namespace velthorn {

// The decomposed key of the item's string "file_path" (the path itself when
// it has none); for a Markdown item without one, "md:content:" and its
// string "content"; nothing otherwise.
std::optional<std::string> chunk_survivor_key(const JsonValue& item, std::string_view section);

// Copies of the elements of full_catalog[section], in order, whose survivor
// key is not among `keys` (elements without a key are always reported).
JsonArray removed_section(const JsonValue& full_catalog, std::string_view section, const TextSet& keys);

// {"json": removed JSON entries, "md": removed Markdown entries}. With the
// filter on, a surviving JSON entry counts only when scored above the
// decomposed score.
JsonValue removed_chunks(const JsonValue& full_catalog, const JsonValue& surviving, bool apply_decomposed_score_filter,
                         const RuntimeConfig& runtime);

}  // namespace velthorn
