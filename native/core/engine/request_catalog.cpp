#include "core/engine/request_catalog.hpp"

#include <utility>

#include "core/catalog/index_build.hpp"
#include "core/catalog/tool_entries.hpp"

namespace velthorn::engine {

RequestCatalog build_request_catalog(JsonValue tools, const PathConfig& paths, const SettingCounter& counter) {
  CatalogEntries converted = anthropic_tools_to_catalog_entries(std::move(tools), counter.counter);
  size_t replaced = 0;
  CatalogIndex index = build_catalog_index(std::move(converted.entries), converted.enums, paths, counter.counter, replaced);
  return {std::make_shared<const CatalogIndex>(std::move(index)), replaced};
}

std::vector<uint64_t> count_json_each(const JsonValue& values, const SettingCounter& counter) {
  std::vector<uint64_t> counts;
  if (const JsonArray* items = values.if_array()) {
    counts.reserve(items->size());
    for (const JsonValue& value : *items) counts.push_back(counter.counter.count_json(value));
  }
  return counts;
}

}  // namespace velthorn::engine
