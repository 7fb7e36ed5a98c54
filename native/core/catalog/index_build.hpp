// Assembly of a catalog index from tool entries: the full schema, the
// reduced root record and the chunks of every tool, one Markdown file per
// distinct enum value, the tool list and the two metadata files that list
// the schema and enum files with their token counts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
// The same, also telling how many files a later one with the same key
// replaced (a key collision: see the package's collision report).
CatalogIndex build_catalog_index(JsonArray entries, const JsonArray& enums, const PathConfig& paths,
                                 const tokens::TokenCounter& counter, size_t& replaced_keys);
// The same files, with each entry released as soon as its files exist and
// no tools in the result: for a caller that keeps the entries in another
// form, so that a large catalog does not hold them twice.
CatalogIndex build_catalog_files(JsonArray entries, const JsonArray& enums, const PathConfig& paths,
                                 const tokens::TokenCounter& counter);

// Items that are catalog entries already are kept as they are; the others
// are taken as Anthropic-format tools (and skipped when unusable). A
// non-array gives an empty catalog.
CatalogIndex build_catalog_from_tools(JsonValue tools, const PathConfig& paths, const tokens::TokenCounter& counter);

// JSON files count the compact form of their parsed value; anything else
// (Markdown, unparsable JSON) counts its text, at least 1.
uint64_t catalog_file_token_count(std::string_view key, std::string_view text, std::string_view json_ext,
                                  const tokens::TokenCounter& counter);

// Sets "token_count" on an object; other values are left alone.
void json_insert_token_count(JsonValue& value, uint64_t count);

// Pretty form followed by one newline.
std::string serialize_metadata_json(const JsonValue& value);

}  // namespace velthorn
