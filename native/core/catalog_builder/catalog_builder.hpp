// Incremental catalog building: entries are added one at a time, looked up
// by server and tool name, and turned into a catalog index on demand; the
// index is cached until the next entry arrives.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/catalog/catalog_index.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "core/settings/path_config.hpp"
#include "core/tokenizer/tokenizer.hpp"

namespace velthorn {

class CatalogBuilder {
 public:
  // `memory_only` is fixed for the builder's life; without an output
  // directory of its own, write_catalog uses the configured default at the
  // time of writing.
  CatalogBuilder(bool memory_only, std::optional<std::string> output_dir);

  // Appends the entry (of any shape: a non-object is filed under ("", ""))
  // and its input schema's enum values, and drops the cached index.
  void add_tool(JsonValue entry);

  // The latest entry added for (server, tool), compared exactly.
  const JsonValue* tool_info(std::string_view server, std::string_view tool) const;

  // The index of everything added so far, built once per change (with
  // the settings and counter of the call that builds it).
  const CatalogIndex& index(const PathConfig& paths, const tokens::TokenCounter& counter);

  // Builds the index and, unless memory-only, writes it to the directory
  // with the configured pruning. OS errors carry the system's text; the
  // index stays cached either way.
  Status write_catalog(const PathConfig& paths, const tokens::TokenCounter& counter);

  // The catalog dictionary of the index with `prefix` before every path.
  JsonValue to_catalog_dict(std::string_view prefix, const PathConfig& paths, const tokens::TokenCounter& counter);

  bool memory_only() const { return memory_only_; }

 private:
  static std::string lookup_key(std::string_view server, std::string_view tool);

  JsonArray entries_;
  JsonArray enums_;
  std::optional<CatalogIndex> cached_;
  std::optional<std::string> output_dir_;
  // (server, tool), length-prefixed so that no two pairs share a key, to
  // the position of the latest entry for that pair.
  std::unordered_map<std::string, size_t> latest_;
  bool memory_only_;
};

}  // namespace velthorn
