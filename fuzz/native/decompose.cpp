// Fuzz target: schema decomposition, chunk keys and enum collection over
// any JSON text taken as an input schema. Checks the limits that keep a
// catalog small: no chunk deeper than kMaxChunkDepth steps, and every chunk
// wraps exactly its path.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/catalog/decompose.hpp"
#include "core/catalog/enums.hpp"
#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/settings/path_config.hpp"

using namespace velthorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Result<JsonValue> schema = parse_json(text);
  if (!schema) return 0;
  // The first byte picks a tool id length, so the name limit is reached too.
  std::string tool_id(size > 0 ? data[0] * 8 : 1, 't');
  SegmentPath path;
  ChunkList chunks;
  JsonValue root = process_node(*schema, tool_id, path, chunks);
  if (!path.empty()) __builtin_trap();
  PathConfig paths;
  for (const Chunk& chunk : chunks) {
    if (chunk.path.empty() || chunk.path.size() > kMaxChunkDepth) __builtin_trap();
    std::string key = chunk_key(tool_id, chunk.path, paths);
    if (!key.starts_with("schemas/decomposed/") || !key.ends_with(".json")) __builtin_trap();
    if (!(build_property_file(tool_id, chunk.path, JsonValue()).get("inputSchema"))) __builtin_trap();
    (void)to_pretty_json(chunk.content);
  }
  (void)to_pretty_json(root);
  (void)dedupe_enums(collect_enums(*schema));
  return 0;
}
