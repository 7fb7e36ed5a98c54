// Decomposed chunks by key: the JSON file map that recomposition reads
// chunk contents from, and the DecomposedCatalog built from a catalog
// dictionary or a catalog index.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/catalog/catalog_index.hpp"
#include "core/json/value.hpp"
#include "core/retrieval/text_set.hpp"
#include "core/settings/path_config.hpp"

namespace velthorn {

// Chunk key to chunk content; iteration order is unspecified.
using JsonFileMap = std::unordered_map<std::string, JsonValue, TextHash, std::equal_to<>>;

inline const JsonValue* find_file(const JsonFileMap& files, std::string_view key) {
  auto it = files.find(key);
  return it == files.end() ? nullptr : &it->second;
}

// Chunk contents by key, each either held here or borrowed from chunk
// lists that `keeps` keeps alive (so that a large catalog's chunks are not
// held twice). A held chunk wins over a borrowed one of the same key.
struct ChunkStore {
  JsonFileMap held;
  std::unordered_map<std::string, const JsonValue*, TextHash, std::equal_to<>> borrowed;
  std::shared_ptr<const void> keeps;

  const JsonValue* find(std::string_view key) const {
    if (const JsonValue* v = find_file(held, key)) return v;
    auto it = borrowed.find(key);
    return it == borrowed.end() ? nullptr : it->second;
  }
};

// The key under which a map holds the chunk meant by `key`: its decomposed
// form first (so a full path or a key behind a directory finds the chunk),
// then `key` itself. `holds` tells whether a key is present.
std::optional<std::string> resolve_key_with(std::string_view key, const std::function<bool(std::string_view)>& holds);

// Each member of an object, whatever its value; anything else gives an
// empty map.
JsonFileMap json_files_from_value(JsonValue value);

struct DecomposedCatalog {
  JsonFileMap files;

  // The object contents of the "json" entries whose file paths have a
  // decomposed key, under that key; the later of two entries wins. Never
  // fails: entries of other shapes are skipped, "md" is ignored.
  static DecomposedCatalog from_catalog_dict(const JsonValue& data);
  // Every file under the decomposed prefix with the JSON extension that
  // parses to an object, under its own key. Never fails.
  static DecomposedCatalog from_catalog_index(const CatalogIndex& index, const PathConfig& paths);

  std::optional<std::string> resolve_key(std::string_view key) const;
};

}  // namespace velthorn
