/*
 * Keeps tool entries in insertion order, maps each (server, tool) pair to the position of its
 * latest entry, and gathers enum values from each entry's input schema. The catalog index is built
 * lazily from these, and any add_tool clears it, so index, write_catalog and to_catalog_dict all
 * see the current entries.
 */
#include "core/catalog_builder/catalog_builder.hpp"

#include "core/catalog/catalog_dict.hpp"
#include "core/catalog/index_build.hpp"
#include "core/catalog_io/write_catalog.hpp"
#include "core/catalog/enums.hpp"

namespace velthorn {

CatalogBuilder::CatalogBuilder(bool memory_only, std::optional<std::string> output_dir)
    : output_dir_(std::move(output_dir)), memory_only_(memory_only) {}

std::string CatalogBuilder::lookup_key(std::string_view server, std::string_view tool) {
  // Example: server "ab" with tool "c" gives "2:abc", while server "a" with tool "bc" gives
  // "1:abc", so the length prefix keeps the two pairs apart.
  std::string key = std::to_string(server.size());
  key += ':';
  key += server;
  key += tool;
  return key;
}

void CatalogBuilder::add_tool(JsonValue entry) {
  // The position is taken before push_back, so it is the index the entry is about to get. A
  // repeated pair overwrites the earlier position, while the older entry stays in entries_.
  latest_[lookup_key(entry.string_member("server"), entry.string_member("tool"))] = entries_.size();
  if (const JsonValue* full = entry.get("full_schema"))
    if (const JsonValue* input = full->get("inputSchema")) collect_enums_into(*input, enums_);
  entries_.push_back(std::move(entry));
  cached_.reset();
}

const JsonValue* CatalogBuilder::tool_info(std::string_view server, std::string_view tool) const {
  auto it = latest_.find(lookup_key(server, tool));
  return it == latest_.end() ? nullptr : &entries_[it->second];
}

const CatalogIndex& CatalogBuilder::index(const PathConfig& paths, const tokens::TokenCounter& counter) {
  if (!cached_) cached_ = build_catalog_index(entries_, enums_, paths, counter);
  return *cached_;
}

Status CatalogBuilder::write_catalog(const PathConfig& paths, const tokens::TokenCounter& counter) {
  const CatalogIndex& built = index(paths, counter);
  if (memory_only_) return ok_status();
  return write_catalog_index(built, output_dir_ ? *output_dir_ : paths.default_catalog_dir, paths.write_catalog_prune,
                             paths);
}

JsonValue CatalogBuilder::to_catalog_dict(std::string_view prefix, const PathConfig& paths,
                                          const tokens::TokenCounter& counter) {
  return to_catalog_dict_with_prefix(index(paths, counter), prefix, paths);
}

}  // namespace velthorn
