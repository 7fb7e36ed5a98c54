/*
 * Builds the catalog dictionary from a built index. token_map reads token counts out of the
 * decomposed metadata file. catalog_dict_files walks the index's files under the decomposed prefix
 * in key order, turning Markdown files into entries that carry their raw text and JSON object
 * files into entries that carry the parsed value. to_catalog_dict_with_prefix sets those two lists
 * next to the tool array. Every entry starts from file_entry_members, and it gets a token count
 * only when the metadata lists its key.
 */
#include "core/catalog/catalog_dict.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/catalog/index_build.hpp"
#include "core/json/text.hpp"
#include "core/keys/keys.hpp"
#include "core/settings/path_config.hpp"

namespace velthorn {

namespace {

// file_path to token_count from the decomposed metadata, when it is readable.
std::unordered_map<std::string, uint64_t> token_map(const CatalogIndex& index) {
  std::unordered_map<std::string, uint64_t> counts;
  auto file = index.files.find(std::string(kDecomposedMetadataKey));
  if (file == index.files.end()) return counts;
  Result<JsonValue> parsed = parse_json(file->second.str());
  if (!parsed) return counts;
  // The metadata is accepted either as a bare list or as an object whose "files" member is that
  // list; any other shape yields an empty map.
  const JsonArray* entries = parsed->if_array();
  if (!entries) {
    const JsonValue* wrapped = parsed->get("files");
    entries = wrapped ? wrapped->if_array() : nullptr;
  }
  if (!entries) return counts;
  counts.reserve(entries->size());
  for (const JsonValue& entry : *entries) {
    const JsonValue* path = entry.get("file_path");
    const JsonValue* count = entry.get("token_count");
    // Entries lacking either member, with a non-string path, or with a count that is not an
    // unsigned integer are skipped; a repeated path keeps its last count.
    if (path && path->is_string() && count && count->is_uint()) counts[path->as_string()] = count->as_uint();
  }
  return counts;
}

}  // namespace

JsonObject file_entry_members(std::string file_path, uint64_t end_line, const char* language, double score) {
  JsonObject entry;
  // Room for nine members: these five plus the content, id, name and token_count that
  // catalog_dict_files may add.
  entry.reserve(9);
  entry.set("end_line", JsonValue(end_line));
  entry.set("file_path", JsonValue(std::move(file_path)));
  entry.set("language", JsonValue(language));
  entry.set("score", JsonValue(score));
  entry.set("start_line", JsonValue(uint64_t{1}));
  return entry;
}

// "dir/red.md" gives "red" and "a.b.md" gives "a.b"; a name with no dot, or whose only dot is its
// first byte (".md"), is returned whole.
std::string_view markdown_file_id(std::string_view key) {
  size_t slash = key.rfind('/');
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// "a\nb" has one newline plus an unterminated line, giving 2; "a\n" gives 1; "" gives 0.
uint64_t file_line_count(std::string_view text) {
  // memchr skips the text between newlines many bytes at a time.
  uint64_t lines = 0;
  // Each newline found counts once, and the search resumes one byte past it.
  for (const char *at = text.data(), *end = at + text.size();
       (at = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)))) != nullptr; ++at)
    ++lines;
  if (!text.empty() && text.back() != '\n') ++lines;
  return lines;
}

CatalogDictFiles catalog_dict_files(const CatalogIndex& index, std::string_view prefix, const PathConfig& paths) {
  const std::unordered_map<std::string, uint64_t> counts = token_map(index);

  // Pointers into the map let the sort avoid copying texts, and the sort fixes an order that the
  // map's own iteration does not give.
  std::vector<const CatalogFiles::value_type*> files;
  for (const auto& file : index.files)
    if (file.first.starts_with(paths.decomposed_prefix)) files.push_back(&file);
  std::sort(files.begin(), files.end(), [](auto* a, auto* b) { return a->first < b->first; });

  JsonArray json_entries, md_entries;
  for (const auto* file : files) {
    const std::string& key = file->first;
    const std::string& text = file->second.str();
    // The entry's path is the prefix, a slash, then the key unchanged; prefix "p" and key "k.json"
    // give "p/k.json".
    std::string file_path(prefix);
    file_path += '/';
    file_path += key;
    JsonValue entry;
    bool markdown = key.ends_with(paths.md_ext);
    if (markdown) {
      JsonObject members = file_entry_members(std::move(file_path), 1, "markdown", 1.0);
      members.set("content", JsonValue(text));
      members.set("id", JsonValue(markdown_file_id(key)));
      entry = JsonValue(std::move(members));
    } else if (key.ends_with(paths.json_ext)) {
      Result<JsonValue> parsed = parse_json(text);
      // JSON that fails to parse or is not an object is dropped without a trace.
      if (!parsed || !parsed->is_object()) continue;
      JsonObject members = file_entry_members(std::move(file_path), file_line_count(text), "json", 1.0);
      const JsonValue* own_id = parsed->get("id");
      // Without an own "id", the id is derived from the key; "name" is set from a copy before the
      // id is moved into "id".
      JsonValue id = own_id ? *own_id : JsonValue(tool_id_from_decomposed_rel(key, paths));
      members.set("name", id);
      members.set("id", std::move(id));
      members.set("content", std::move(parsed).value());
      entry = JsonValue(std::move(members));
    } else {
      continue;
    }
    // Every entry that reaches this point is an object, so the count is always inserted when the
    // metadata lists the key.
    if (auto count = counts.find(key); count != counts.end()) json_insert_token_count(entry, count->second);
    (markdown ? md_entries : json_entries).push_back(std::move(entry));
  }

  return CatalogDictFiles{std::move(json_entries), std::move(md_entries)};
}

JsonValue to_catalog_dict_with_prefix(const CatalogIndex& index, std::string_view prefix, const PathConfig& paths) {
  CatalogDictFiles files = catalog_dict_files(index, prefix, paths);
  JsonObject out;
  out.set("json", JsonValue(std::move(files.json)));
  out.set("md", JsonValue(std::move(files.md)));
  out.set("tools", JsonValue(index.tools.to_array()));
  return JsonValue(std::move(out));
}

}  // namespace velthorn
