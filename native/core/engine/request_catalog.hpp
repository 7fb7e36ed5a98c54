// A request's catalog and token counts, each in the encoding the caller
// names rather than the process-wide one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/catalog/catalog_index.hpp"
#include "core/catalog/index_build.hpp"
#include "core/engine/token_setting.hpp"
#include "core/json/value.hpp"
#include "core/settings/path_config.hpp"

namespace velthorn::engine {

struct RequestCatalog {
  std::shared_ptr<const CatalogIndex> index;
  // The tools' files a later one with the same key replaced: key
  // collisions, in build order.
  LostFiles lost;
};

// The catalog of `tools` (Anthropic-form definitions; unusable ones are
// skipped), its tool entries kept, every count and description budget
// taken with `counter`: the catalog build_catalog_index makes of their
// entries, each tool's share taken from the catalogs built before when the
// same tool was built under the same settings.
RequestCatalog build_request_catalog(JsonValue tools, const PathConfig& paths, const SettingCounter& counter);

// What a tool's part depends on besides the tool: the token setting and
// the path settings, as one text.
std::string part_settings(const PathConfig& paths, const SettingCounter& counter);

// A tool's part of the catalogs built under one setting, as a caller keeps
// it with the tool: handed back with the tool while its content is the
// same, it spares reading and looking up the tool again.
struct KeptToolPart {
  std::string settings;  // part_settings of the build that made it
  std::shared_ptr<const ToolPart> part;
};

// A request's tool: the part kept of it, or its value when none is kept
// under the settings of the build.
struct RequestTool {
  std::shared_ptr<const KeptToolPart> kept;
  JsonValue tool;
};

struct PartsCatalog {
  RequestCatalog catalog;
  // Each tool's part, to keep with it; null for a tool skipped as unusable.
  std::vector<std::shared_ptr<const KeptToolPart>> parts;
};

// build_request_catalog of the tools, those with a part kept under the
// same settings taken from it.
PartsCatalog build_request_catalog_parts(std::vector<RequestTool> tools, const PathConfig& paths,
                                         const SettingCounter& counter);

// The "id" of each tool entry of `index`, in order.
std::vector<std::string> catalog_tool_ids(const CatalogIndex& index);

// The tokens of the compact JSON text of each element of `values` (an
// array; anything else counts as empty). Texts counted lately in the same
// setting are not counted again.
std::vector<uint64_t> count_json_each(const JsonValue& values, const SettingCounter& counter);

}  // namespace velthorn::engine
