#include "core/engine/request_catalog.hpp"

#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/catalog/index_build.hpp"
#include "core/catalog/tool_entries.hpp"
#include "core/json/write.hpp"

namespace velthorn::engine {

namespace {

// The tools' parts of the catalogs built lately, by the tool's content and
// everything a part depends on besides: the token setting and the path
// settings. A tool set that differs from an earlier one by a few tools
// builds only theirs. Bounded by the texts held: when full, it starts over.
class ToolPartShelf {
 public:
  static constexpr size_t kMaxBytes = size_t{256} << 20;

  std::shared_ptr<const ToolPart> find(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto found = parts_.find(key);
    return found == parts_.end() ? nullptr : found->second;
  }

  void keep(std::string key, std::shared_ptr<const ToolPart> part) {
    // The key holds the tool's text; its entry as values takes about three
    // times as much.
    size_t bytes = 4 * key.size() + part_bytes(*part);
    std::lock_guard lock(mutex_);
    if (bytes_ + bytes > kMaxBytes) {
      parts_.clear();
      bytes_ = 0;
    }
    if (parts_.emplace(std::move(key), std::move(part)).second) bytes_ += bytes;
  }

 private:
  static size_t part_bytes(const ToolPart& part) {
    size_t bytes = 256;
    for (const auto* files : {&part.full_schema, &part.tool_files})
      for (const ToolPart::File& file : *files) bytes += file.key.size() + file.text.held_size() + 64;
    // The enum values and the part's own records are roughly as large again.
    return bytes * 2;
  }

  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const ToolPart>> parts_;
  size_t bytes_ = 0;
};

ToolPartShelf& shelf() {
  static auto* parts = new ToolPartShelf();  // kept to the end of the process
  return *parts;
}

}  // namespace

std::string part_settings(const PathConfig& paths, const SettingCounter& counter) {
  std::string key;
  for (const std::string* text : {&counter.setting.encoding, &paths.json_ext, &paths.md_ext, &paths.decomposed_prefix,
                                  &paths.decomposed_root, &paths.catalog_prefix}) {
    key += std::to_string(text->size());
    key += ':';
    key += *text;
  }
  key += counter.setting.ordinary ? '1' : '0';
  return key;
}

PartsCatalog build_request_catalog_parts(std::vector<RequestTool> tools, const PathConfig& paths,
                                         const SettingCounter& counter) {
  const std::string common = part_settings(paths, counter);
  std::vector<std::shared_ptr<const ToolPart>> parts;
  PartsCatalog out;
  parts.reserve(tools.size());
  out.parts.reserve(tools.size());
  for (RequestTool& tool : tools) {
    std::shared_ptr<const KeptToolPart> kept = std::move(tool.kept);
    if (!kept || kept->settings != common) {
      kept = nullptr;
      // The part is the shelf's under its key: the settings and the tool's
      // content.
      std::string key = common + to_compact_json(tool.tool);
      std::shared_ptr<const ToolPart> part = shelf().find(key);
      if (!part) {
        std::optional<JsonValue> entry = anthropic_tool_to_catalog_entry(std::move(tool.tool), counter.counter);
        if (entry) {
          part = std::make_shared<const ToolPart>(build_tool_part(std::move(*entry), paths, counter.counter));
          shelf().keep(std::move(key), part);
        }
      }
      if (part) kept = std::make_shared<const KeptToolPart>(KeptToolPart{common, std::move(part)});
    }
    if (kept) parts.push_back(kept->part);
    out.parts.push_back(std::move(kept));
  }
  LostFiles lost;
  CatalogIndex index = build_catalog_index_from_parts(parts, paths, counter.counter, lost);
  out.catalog = {std::make_shared<const CatalogIndex>(std::move(index)), std::move(lost)};
  return out;
}

RequestCatalog build_request_catalog(JsonValue tools, const PathConfig& paths, const SettingCounter& counter) {
  std::vector<RequestTool> given;
  if (JsonArray* items = tools.if_array()) {
    given.reserve(items->size());
    for (JsonValue& tool : *items) given.push_back({nullptr, std::move(tool)});
  }
  return build_request_catalog_parts(std::move(given), paths, counter).catalog;
}

std::vector<std::string> catalog_tool_ids(const CatalogIndex& index) {
  std::vector<std::string> ids;
  ids.reserve(index.tools.size());
  for (const JsonValue& tool : index.tools) ids.emplace_back(tool.string_member("id"));
  return ids;
}

namespace {

// The counts of the texts counted lately, by setting and text: the tools of
// a request come again and again, and so do most tools of a tool set that
// changed. Bounded by the texts held: when full, it starts over.
class CountShelf {
 public:
  static constexpr size_t kMaxBytes = size_t{64} << 20;

  uint64_t count(const std::string& setting, const std::string& text, const tokens::TokenCounter& counter) {
    std::string key = setting + text;
    {
      std::lock_guard lock(mutex_);
      if (auto found = counts_.find(key); found != counts_.end()) return found->second;
    }
    uint64_t count = counter.count(text);
    std::lock_guard lock(mutex_);
    if (bytes_ + key.size() > kMaxBytes) {
      counts_.clear();
      bytes_ = 0;
    }
    bytes_ += key.size() + 64;
    counts_.emplace(std::move(key), count);
    return count;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, uint64_t> counts_;
  size_t bytes_ = 0;
};

CountShelf& counts() {
  static auto* shelf = new CountShelf();  // kept to the end of the process
  return *shelf;
}

}  // namespace

std::vector<uint64_t> count_json_each(const JsonValue& values, const SettingCounter& counter) {
  std::vector<uint64_t> out;
  if (const JsonArray* items = values.if_array()) {
    const std::string setting = counter.setting.encoding + (counter.setting.ordinary ? ":1\n" : ":0\n");
    out.reserve(items->size());
    for (const JsonValue& value : *items) out.push_back(counts().count(setting, to_compact_json(value), counter.counter));
  }
  return out;
}

}  // namespace velthorn::engine
