#include "core/catalog_builder/catalog_builder.hpp"

#include "core/catalog/catalog_dict.hpp"
#include "core/catalog/index_build.hpp"
#include "core/catalog_io/write_catalog.hpp"
#include "core/keys/keys.hpp"
#include "core/settings/path_config.hpp"

namespace velthorn {

namespace {

std::string_view string_member(const JsonValue& entry, std::string_view key) {
  const JsonValue* v = entry.get(key);
  const std::string* s = v ? v->if_string() : nullptr;
  return s ? std::string_view(*s) : std::string_view();
}

}  // namespace

CatalogBuilder::CatalogBuilder(bool memory_only, std::optional<std::string> output_dir)
    : output_dir_(std::move(output_dir)), memory_only_(memory_only) {}

std::string CatalogBuilder::lookup_key(std::string_view server, std::string_view tool) {
  std::string key = std::to_string(server.size());
  key += ':';
  key += server;
  key += tool;
  return key;
}

void CatalogBuilder::add_tool(JsonValue entry) {
  latest_[lookup_key(string_member(entry, "server"), string_member(entry, "tool"))] = entries_.size();
  if (const JsonValue* full = entry.get("full_schema"))
    if (const JsonValue* input = full->get("inputSchema")) collect_enums_inner(*input, enums_);
  entries_.push_back(std::move(entry));
  cached_.reset();
}

const JsonValue* CatalogBuilder::tool_info(std::string_view server, std::string_view tool) const {
  auto it = latest_.find(lookup_key(server, tool));
  return it == latest_.end() ? nullptr : &entries_[it->second];
}

const CatalogIndex& CatalogBuilder::index() {
  if (!cached_) cached_ = build_catalog_index(entries_, enums_);
  return *cached_;
}

Status CatalogBuilder::write_catalog() {
  const CatalogIndex& built = index();
  if (memory_only_) return ok_status();
  PathConfig config = path_snapshot();
  return write_catalog_index(built, output_dir_ ? *output_dir_ : config.default_catalog_dir,
                             config.write_catalog_prune);
}

JsonValue CatalogBuilder::to_catalog_dict(std::string_view prefix) {
  return to_catalog_dict_with_prefix(index(), prefix);
}

}  // namespace velthorn
