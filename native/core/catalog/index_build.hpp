// Assembly of a catalog index from tool entries: the full schema, the
// reduced root record and the chunks of every tool, one Markdown file per
// distinct enum value, the tool list and the two metadata files that list
// the schema and enum files with their token counts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/catalog_index.hpp"
#include "core/json/value.hpp"
#include "core/settings/path_config.hpp"
#include "core/tokenizer/tokenizer.hpp"

namespace velthorn {

// Fixed keys: they follow neither the decomposed prefix nor the extensions.
inline constexpr std::string_view kFullSchemaPrefix = "schemas/full/";
inline constexpr std::string_view kFullMetadataKey = "schemas/full/metadata.json";
inline constexpr std::string_view kDecomposedMetadataKey = "schemas/decomposed/metadata.json";
inline constexpr std::string_view kToolsKey = "tools.json";

// Never fails: malformed entries give files with empty ids, empty
// descriptions or null schemas. Every count of one build comes from the
// one counter it is given.
CatalogIndex build_catalog_index(JsonArray entries, const JsonArray& enums, const PathConfig& paths,
                                 const tokens::TokenCounter& counter);
// A tool's file that a later file with the same key replaced: a key
// collision. Keys are plain names (branches and array items leave no trace
// in them, and a name may hold "/"), so different parts of a catalog can
// share one; the file inserted last keeps it.
struct LostFile {
  std::string tool;   // the id of the tool whose file was lost
  std::string chunk;  // its schema location ("anyOf/0/properties/x"), "full schema" or "root chunk"
  std::string key;
  // What holds the key in the end: a file of the tool `winner_tool` (its
  // location, as `chunk`), or, without a tool, a file of the catalog itself
  // ("the tool list", "the full-schema metadata", ...).
  std::optional<std::string> winner_tool;
  std::string winner;
};
using LostFiles = std::vector<LostFile>;

// The same, also reporting every tool file a later one replaced, in the
// order the build inserted them.
CatalogIndex build_catalog_index(JsonArray entries, const JsonArray& enums, const PathConfig& paths,
                                 const tokens::TokenCounter& counter, LostFiles& lost);
// One tool's share of a catalog, made once and reused by every catalog
// holding the same tool under the same settings: its entry, the enum values
// its schema lists, and the files the build inserts for it (its full
// schema first, apart, then its root and chunks), each with its token
// count where the build takes one. The catalog's tool list is made from the
// entries when it is first read.
struct ToolPart {
  struct File {
    std::string key;
    FileText text;  // shared with every catalog assembled from the part
    std::optional<uint64_t> count;
    std::string chunk;  // what it holds, as LostFile::chunk
  };
  // Shared with every catalog assembled from the part.
  std::shared_ptr<const JsonValue> entry;
  JsonArray enums;
  std::vector<File> full_schema;
  std::vector<File> tool_files;
};
ToolPart build_tool_part(JsonValue entry, const PathConfig& paths, const tokens::TokenCounter& counter);
// The catalog build_catalog_index makes of the parts' entries (the files
// inserted in the same order, so that the same keys replace the same
// files), with the files of the parts taken as they are.
CatalogIndex build_catalog_index_from_parts(const std::vector<std::shared_ptr<const ToolPart>>& parts,
                                            const PathConfig& paths, const tokens::TokenCounter& counter,
                                            LostFiles& lost);
// The same files, with each entry released as soon as its files exist and
// no tools in the result: for a caller that keeps the entries in another
// form, so that a large catalog does not hold them twice.
CatalogIndex build_catalog_files(JsonArray entries, const JsonArray& enums, const PathConfig& paths,
                                 const tokens::TokenCounter& counter);

// Items that are catalog entries already are kept as they are; the others
// are taken as Anthropic-format tools (and skipped when unusable). A
// non-array gives an empty catalog.
CatalogIndex build_catalog_from_tools(JsonValue tools, const PathConfig& paths, const tokens::TokenCounter& counter);
// The files build_catalog_from_tools would lose to key collisions, found by
// the same insertions without writing or counting the files' texts.
LostFiles lost_catalog_files(JsonValue tools, const PathConfig& paths, const tokens::TokenCounter& counter);

// JSON files count the compact form of their parsed value; anything else
// (Markdown, unparsable JSON) counts its text, at least 1.
uint64_t catalog_file_token_count(std::string_view key, std::string_view text, std::string_view json_ext,
                                  const tokens::TokenCounter& counter);

// Sets "token_count" on an object; other values are left alone.
void json_insert_token_count(JsonValue& value, uint64_t count);

// Pretty form followed by one newline.
std::string serialize_metadata_json(const JsonValue& value);

}  // namespace velthorn
