#include "core/catalog/index_build.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/catalog/decompose.hpp"
#include "core/catalog/tool_entries.hpp"
#include "core/json/text.hpp"
#include "core/json/write.hpp"
#include "core/settings/path_config.hpp"
#include "core/tokenizer/tokenizer.hpp"

namespace velthorn {

namespace {

// Where a file of a build comes from: a file of the build's tool numbered
// `tool` (FileSet::add_tool) holding `what` (as LostFile::chunk), or, with
// kCatalogFile, a file of the catalog itself.
struct FileOrigin {
  static constexpr uint32_t kCatalogFile = UINT32_MAX;
  uint32_t tool = kCatalogFile;
  std::string what;
};

// A file the metadata lists: its key (the file map's own) and token count.
struct MetadataEntry {
  const std::string* key;
  uint64_t count;
};

// The file map under construction. JSON files made from a value get their
// token count from that value right away, which equals counting the parsed
// text but spares parsing every file back; the count is forgotten whenever a
// later insertion replaces the file. Every insertion that replaces a tool's
// file is noted, so the build can say which files key collisions cost.
class FileSet {
 public:
  // Without `texts`, only the keys are made: no text is written or counted.
  FileSet(const PathConfig& paths, const tokens::TokenCounter& counter, size_t expected_files, bool texts = true)
      : paths_(paths), counter_(counter), texts_(texts) {
    files_.reserve(expected_files);
    info_.reserve(expected_files);
  }

  bool listed_in_full_metadata(std::string_view key) const {
    return key.starts_with(kFullSchemaPrefix) && key.ends_with(paths_.json_ext);
  }
  bool listed_in_decomposed_metadata(std::string_view key) const {
    return key.starts_with(paths_.decomposed_prefix) && key != kDecomposedMetadataKey &&
           (key.ends_with(paths_.json_ext) || key.ends_with(paths_.md_ext));
  }

  void put_json(std::string key, const JsonValue& value, FileOrigin origin) {
    if (!texts_) return put(std::move(key), std::string(), std::nullopt, std::move(origin));
    std::optional<uint64_t> count = json_count(key, value);
    put(std::move(key), to_pretty_json(value), count, std::move(origin));
  }

  // The same with the text of `value` given (made when first read).
  void put_json(std::string key, const JsonValue& value, FileText text, FileOrigin origin) {
    std::optional<uint64_t> count = json_count(key, value);
    put(std::move(key), std::move(text), count, std::move(origin));
  }

  void put(std::string key, std::string text, std::optional<uint64_t> count, FileOrigin origin) {
    // Texts grown by appending keep up to twice their size in capacity; a
    // catalog holds every text at once, so the slack is given back.
    if (text.capacity() - text.size() > text.size() / 8) text.shrink_to_fit();
    put(std::move(key), FileText(std::move(text)), count, std::move(origin));
  }

  // A text made before (a kept tool part's) is shared, not copied.
  void put(std::string key, FileText text, std::optional<uint64_t> count, FileOrigin origin) {
    if (record_) {
      record_->push_back({std::move(key), std::move(text), count, std::move(origin.what)});
      return;
    }
    auto [info, inserted] = info_.try_emplace(key);
    if (!inserted && info->second.origin.tool != FileOrigin::kCatalogFile)
      replaced_.emplace_back(std::move(info->second.origin), key);
    info->second = {count, std::move(origin)};
    files_.insert_or_assign(std::move(key), std::move(text));
  }

  // The count a JSON file made from `value` gets right away: those the
  // metadata lists.
  std::optional<uint64_t> json_count(const std::string& key, const JsonValue& value) const {
    if (key.ends_with(paths_.json_ext) && (listed_in_full_metadata(key) || listed_in_decomposed_metadata(key)))
      return counter_.count_json(value);
    return std::nullopt;
  }

  // The tool files later insertions replaced, each with what holds its key
  // in the end, in the order they were inserted.
  LostFiles lost() const {
    LostFiles out;
    out.reserve(replaced_.size());
    for (const auto& [origin, key] : replaced_) {
      const FileOrigin& winner = info_.at(key).origin;
      std::optional<std::string> winner_tool;
      if (winner.tool != FileOrigin::kCatalogFile) winner_tool = tool_ids_[winner.tool];
      out.push_back({tool_ids_[origin.tool], origin.what, key, std::move(winner_tool), winner.what});
    }
    return out;
  }

  // A text made on first read is read only when its count is not known.
  uint64_t token_count(const std::string& key, const FileText& text) const {
    if (!texts_) return 0;
    auto it = info_.find(key);
    // The build's own settings snapshot: the settings may change meanwhile.
    return it != info_.end() && it->second.count ? *it->second.count
                                                 : catalog_file_token_count(key, text.str(), paths_.json_ext, counter_);
  }

  // The number of a tool whose files follow, for their origins.
  uint32_t add_tool(std::string id) {
    tool_ids_.push_back(std::move(id));
    return static_cast<uint32_t>(tool_ids_.size() - 1);
  }

  // Metadata entries of the files that pass `listed`, sorted by key: each
  // file's key and token count.
  template <class Pred>
  std::vector<MetadataEntry> metadata_entries(Pred listed) const {
    std::vector<const CatalogFiles::value_type*> picked;
    for (const auto& file : files_)
      if (listed(file.first)) picked.push_back(&file);
    std::sort(picked.begin(), picked.end(), [](auto* a, auto* b) { return a->first < b->first; });
    std::vector<MetadataEntry> entries;
    entries.reserve(picked.size());
    for (auto* file : picked) entries.push_back({&file->first, token_count(file->first, file->second)});
    return entries;
  }

  CatalogFiles take() { return std::move(files_); }

  // From now on every insertion is appended to `record` instead of made.
  void record_into(std::vector<ToolPart::File>* record) { record_ = record; }
  void replay(const std::vector<ToolPart::File>& record, std::string_view tool_id) {
    const uint32_t tool = add_tool(std::string(tool_id));
    for (const ToolPart::File& file : record) put(file.key, file.text, file.count, {tool, file.chunk});
  }

 private:
  struct FileInfo {
    std::optional<uint64_t> count;
    FileOrigin origin;
  };

  const PathConfig& paths_;
  const tokens::TokenCounter& counter_;
  const bool texts_;
  CatalogFiles files_;
  std::unordered_map<std::string, FileInfo> info_;
  std::vector<std::string> tool_ids_;
  std::vector<std::pair<FileOrigin, std::string>> replaced_;
  std::vector<ToolPart::File>* record_ = nullptr;
};

FileOrigin catalog_file(std::string_view what) { return {FileOrigin::kCatalogFile, std::string(what)}; }

// A metadata entry written as to_pretty_json writes the object
// {"file_path": key, "token_count": count} `depth` levels deep, without
// making the object: a catalog lists thousands of them.
void append_metadata_entry(std::string& out, const MetadataEntry& entry, int depth) {
  const std::string inner(static_cast<size_t>(depth + 1) * 2, ' ');
  out += "{\n";
  out += inner;
  out += "\"file_path\": ";
  append_json_string(out, *entry.key);
  out += ",\n";
  out += inner;
  out += "\"token_count\": ";
  out += std::to_string(entry.count);
  out += '\n';
  out.append(static_cast<size_t>(depth) * 2, ' ');
  out += '}';
}

// The entries as a pretty JSON list `depth` levels deep (not empty).
void append_metadata_list(std::string& out, const std::vector<MetadataEntry>& entries, int depth) {
  out += '[';
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ',';
    out += '\n';
    out.append(static_cast<size_t>(depth + 1) * 2, ' ');
    append_metadata_entry(out, entries[i], depth + 1);
  }
  out += '\n';
  out.append(static_cast<size_t>(depth) * 2, ' ');
  out += ']';
}

// The full and the decomposed metadata files: the full one a single entry
// or {"files": [...]}, the decomposed one a list, each as
// serialize_metadata_json writes it.
void attach_tool_schema_metadata(FileSet& files) {
  std::vector<MetadataEntry> full =
      files.metadata_entries([&](std::string_view key) { return files.listed_in_full_metadata(key); });
  if (!full.empty()) {
    std::string text;
    if (full.size() == 1) {
      append_metadata_entry(text, full.front(), 0);
    } else {
      text += "{\n  \"files\": ";
      append_metadata_list(text, full, 1);
      text += "\n}";
    }
    text += '\n';
    files.put(std::string(kFullMetadataKey), std::move(text), std::nullopt, catalog_file("the full-schema metadata"));
  }
  std::vector<MetadataEntry> decomposed =
      files.metadata_entries([&](std::string_view key) { return files.listed_in_decomposed_metadata(key); });
  if (!decomposed.empty()) {
    std::string text;
    append_metadata_list(text, decomposed, 0);
    text += '\n';
    files.put(std::string(kDecomposedMetadataKey), std::move(text), std::nullopt,
              catalog_file("the decomposed metadata"));
  }
}

// One Markdown file per distinct enum value, its text the value's.
void put_enum_files(FileSet& files, const JsonArray& enums, const PathConfig& paths) {
  for (const JsonValue& value : dedupe_enums(enums)) {
    std::string text = value_to_string(value);
    std::string key = paths.decomposed_prefix + text + paths.md_ext;
    files.put(std::move(key), std::move(text), std::nullopt, catalog_file("the file of an enum value"));
  }
}

void add_tool_files(FileSet& files, const JsonValue& entry, const PathConfig& paths) {
  std::string id(entry.string_member("id"));
  const JsonValue* full_schema = entry.get("full_schema");
  if (full_schema && !full_schema->is_object()) full_schema = nullptr;
  const JsonValue* schema = full_schema ? full_schema->get("inputSchema") : nullptr;

  ChunkList chunks;
  JsonObject root;
  root.set("description", JsonValue(full_schema ? full_schema->string_member("description") : std::string_view()));
  root.set("id", JsonValue(id));
  if (schema && schema->is_object()) {
    SegmentPath path;
    root.set("inputSchema", process_node(*schema, id, path, chunks));
  } else {
    root.set("inputSchema", schema ? *schema : JsonValue());
  }
  root.set("name", JsonValue(id));
  const uint32_t tool = files.add_tool(id);
  files.put_json(paths.decomposed_prefix + id + paths.json_ext, JsonValue(std::move(root)), {tool, "root chunk"});
  for (const Chunk& chunk : chunks)
    files.put_json(chunk_key(id, chunk.path, paths), chunk.content, {tool, chunk_location(chunk.path)});
}

// The full schema of a tool's entry, when it has one: its text `text` when
// given, else made now.
void add_full_schema(FileSet& files, const JsonValue& entry, const PathConfig& paths,
                     std::optional<FileText> text = std::nullopt) {
  const JsonValue* full_schema = entry.get("full_schema");
  if (!full_schema) return;
  std::string id(entry.string_member("id"));
  std::string key = std::string(kFullSchemaPrefix) + id + paths.json_ext;
  FileOrigin origin{files.add_tool(std::move(id)), "full schema"};
  if (text)
    files.put_json(std::move(key), *full_schema, std::move(*text), std::move(origin));
  else
    files.put_json(std::move(key), *full_schema, std::move(origin));
}

}  // namespace

uint64_t catalog_file_token_count(std::string_view key, std::string_view text, std::string_view json_ext,
                                  const tokens::TokenCounter& counter) {
  if (key.ends_with(json_ext)) {
    if (Result<JsonValue> parsed = parse_json(text)) return counter.count_json(*parsed);
  }
  return std::max<uint64_t>(counter.count(text), 1);
}

void json_insert_token_count(JsonValue& value, uint64_t count) {
  if (JsonObject* object = value.if_object()) object->set("token_count", JsonValue(count));
}

std::string serialize_metadata_json(const JsonValue& value) {
  std::string text = to_pretty_json(value);
  text += '\n';
  return text;
}

namespace {

// The steps of build_catalog_index. With `keep_entries` false, each entry is
// released as soon as its files exist and the index comes back without
// tools, for a caller that has the entries in another form already.
CatalogIndex build_index(JsonArray entries, const JsonArray& enums, bool keep_entries, const PathConfig& paths,
                         const tokens::TokenCounter& counter, LostFiles* lost = nullptr, bool texts = true) {
  // A full schema, a root file and about one chunk per tool, one file per enum value.
  FileSet files(paths, counter, 3 * entries.size() + enums.size() + 3, texts);

  for (const JsonValue& entry : entries) add_full_schema(files, entry, paths);

  put_enum_files(files, enums, paths);

  // The tool list's text is made before the entries may be released; it
  // is stored after the tools' files, so that it replaces any of them that
  // shares its key.
  JsonValue tools(std::move(entries));
  std::string tools_text = texts ? to_pretty_json(tools) : std::string();
  for (JsonValue& entry : tools.as_array()) {
    add_tool_files(files, entry, paths);
    if (!keep_entries) entry = JsonValue();
  }
  files.put(std::string(kToolsKey), std::move(tools_text), std::nullopt, catalog_file("the tool list"));
  attach_tool_schema_metadata(files);

  CatalogIndex index;
  if (keep_entries) index.tools = std::move(tools.as_array());
  if (lost) *lost = files.lost();
  index.files = files.take();
  return index;
}

}  // namespace

CatalogIndex build_catalog_index(JsonArray entries, const JsonArray& enums, const PathConfig& paths,
                                 const tokens::TokenCounter& counter) {
  return build_index(std::move(entries), enums, true, paths, counter);
}

CatalogIndex build_catalog_index(JsonArray entries, const JsonArray& enums, const PathConfig& paths,
                                 const tokens::TokenCounter& counter, LostFiles& lost) {
  return build_index(std::move(entries), enums, true, paths, counter, &lost);
}

CatalogIndex build_catalog_files(JsonArray entries, const JsonArray& enums, const PathConfig& paths,
                                 const tokens::TokenCounter& counter) {
  return build_index(std::move(entries), enums, false, paths, counter);
}

ToolPart build_tool_part(JsonValue entry, const PathConfig& paths, const tokens::TokenCounter& counter) {
  ToolPart part;
  part.entry = std::make_shared<const JsonValue>(std::move(entry));
  FileSet files(paths, counter, 0);
  files.record_into(&part.full_schema);
  // The text is made from the kept entry when first read (a catalog the
  // engine serves seldom reads it).
  const std::shared_ptr<const JsonValue>& kept = part.entry;
  add_full_schema(files, *kept, paths,
                  FileText::deferred([kept] { return to_pretty_json(*kept->get("full_schema")); }));
  files.record_into(&part.tool_files);
  add_tool_files(files, *part.entry, paths);
  collect_entry_enums(*part.entry, part.enums);
  return part;
}

namespace {

// to_pretty_json of the entries as one list.
std::string listed_tools_text(const ToolEntries& entries) {
  if (entries.empty()) return "[]";
  std::string text = "[";
  for (size_t i = 0; i < entries.size(); ++i) {
    text += i ? ",\n  " : "\n  ";
    append_pretty_json(text, entries[i], 1);
  }
  text += "\n]";
  return text;
}

}  // namespace

CatalogIndex build_catalog_index_from_parts(const std::vector<std::shared_ptr<const ToolPart>>& parts,
                                            const PathConfig& paths, const tokens::TokenCounter& counter,
                                            LostFiles& lost) {
  // The insertions of build_catalog_index, in its order, from the parts.
  ToolEntries entries;
  JsonArray enums;
  entries.reserve(parts.size());
  size_t expected = 3;
  for (const auto& part : parts) {
    entries.push_back(part->entry);
    enums.insert(enums.end(), part->enums.begin(), part->enums.end());
    expected += part->full_schema.size() + part->tool_files.size();
  }
  FileSet files(paths, counter, expected + enums.size());
  for (const auto& part : parts) files.replay(part->full_schema, part->entry->string_member("id"));
  put_enum_files(files, enums, paths);
  // The tool list is made from the entries when it is first read.
  FileText tools_text = FileText::deferred([entries] { return listed_tools_text(entries); });
  for (const auto& part : parts) files.replay(part->tool_files, part->entry->string_member("id"));
  files.put(std::string(kToolsKey), std::move(tools_text), std::nullopt, catalog_file("the tool list"));
  attach_tool_schema_metadata(files);
  CatalogIndex index;
  index.tools = std::move(entries);
  lost = files.lost();
  index.files = files.take();
  return index;
}

namespace {

// The entries and enum values build_catalog_from_tools builds from.
std::pair<JsonArray, JsonArray> entries_of_tools(JsonValue tools, const tokens::TokenCounter& counter) {
  JsonArray entries, enums;
  if (JsonArray* items = tools.if_array()) {
    entries.reserve(items->size());
    for (JsonValue& item : *items) {
      std::optional<JsonValue> entry;
      if (is_catalog_entry(item)) entry = std::move(item);
      else entry = anthropic_tool_to_catalog_entry(std::move(item), counter);
      if (!entry) continue;
      collect_entry_enums(*entry, enums);
      entries.push_back(std::move(*entry));
    }
  }
  return {std::move(entries), std::move(enums)};
}

}  // namespace

CatalogIndex build_catalog_from_tools(JsonValue tools, const PathConfig& paths, const tokens::TokenCounter& counter) {
  auto [entries, enums] = entries_of_tools(std::move(tools), counter);
  return build_catalog_index(std::move(entries), enums, paths, counter);
}

LostFiles lost_catalog_files(JsonValue tools, const PathConfig& paths, const tokens::TokenCounter& counter) {
  auto [entries, enums] = entries_of_tools(std::move(tools), counter);
  LostFiles lost;
  build_index(std::move(entries), enums, false, paths, counter, &lost, false);
  return lost;
}

}  // namespace velthorn
