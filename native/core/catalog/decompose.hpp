// Decomposition of one tool's input schema into a reduced root schema and
// one chunk per optional property, at any depth.
//
// The root keeps every required property inline (itself reduced the same
// way) and loses every optional one; each optional property is cut out and
// wrapped in the minimal skeleton that leads from the schema root down to it,
// so that recomposition can merge chunks back by shape alone.
//
// Every chunk repeats its skeleton, the tool id and the names above it, so
// chunks are only cut where that repetition stays small: an optional
// property whose path from the root has more than kMaxChunkDepth steps, or
// whose chunk would repeat more than kMaxChunkNameBytes of tool id and
// property names and patterns (its own name included), stays inline in what
// encloses it (the chunk of the enclosing optional property, or the root),
// like a required property; so does everything below it. Real schemas stay
// far within both limits, and no schema's catalog grows faster than its
// size times a fixed factor.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/value.hpp"
#include "core/settings/path_config.hpp"

namespace velthorn {

// One step from the schema root to a node: {"type": keyword} plus at most
// one of "name", "pattern" or "index".
using SegmentPath = std::vector<JsonValue>;

inline constexpr size_t kMaxChunkDepth = 24;
inline constexpr size_t kMaxChunkNameBytes = 1024;

struct Chunk {
  SegmentPath path;
  JsonValue content;  // {"id", "inputSchema", "name"}
};
using ChunkList = std::vector<Chunk>;

// {"type": kind} plus every member of extra; a "type" member of extra
// replaces kind (the walk never passes one).
JsonValue segment(std::string_view kind, JsonObject extra = {});

// The reduced copy of node; appends the chunks found below it, innermost
// first. Never fails; anything that is not an object comes back unchanged.
JsonValue process_node(const JsonValue& node, std::string_view tool_id, SegmentPath& path, ChunkList& chunks);

// The chunk content for a property found at the end of path.
JsonValue build_property_file(std::string_view tool_id, const SegmentPath& path, JsonValue value);

// The chunk's relative path: the decomposed root, the tool id, the names
// and patterns of the enclosing properties, then the property's own name
// with the JSON extension. Names are used verbatim.
std::string chunk_key(std::string_view tool_id, const SegmentPath& path, const PathConfig& paths);

// Where the chunk at the end of path sits in the schema, step by step:
// each keyword followed by its name, pattern or index when it has one
// ("anyOf/0/properties/x").
std::string chunk_location(const SegmentPath& path);

// Without duplicates (by compact JSON text; the first one is kept), sorted
// by the bytes of that text.
JsonArray dedupe_enums(const JsonArray& values);

}  // namespace velthorn
