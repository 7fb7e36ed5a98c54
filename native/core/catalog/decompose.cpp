/*
 * Splits a tool's input schema. process_node copies each object node, leaving null placeholders
 * for the keywords it descends into. The handlers then replace each placeholder with the reduced
 * subschema, pushing a step onto the shared SegmentPath before each descent and popping it after,
 * so the path always names the node being walked. Optional properties under "properties" leave
 * their parent and go onto the shared ChunkList, wrapped by build_property_file. chunk_key and
 * chunk_location later turn a chunk's path into its file key and a readable location. dedupe_enums
 * is a separate helper for enum lists.
 */
#include "core/catalog/decompose.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/json/text.hpp"

namespace velthorn {

namespace {

// Combinator values are walked only when arrays, each branch under its own indexed step;
// conditionals and "not" are walked whatever their value, since process_node hands non-objects
// back unchanged.
constexpr std::string_view kCombinators[] = {"allOf", "anyOf", "oneOf"};
constexpr std::string_view kConditionals[] = {"if", "then", "else"};
constexpr std::string_view kObjectOnly[] = {"contains", "propertyNames", "additionalProperties"};

// Whether the walk replaces this member's value. Such members are not
// copied up front: their reduced value takes the place of a placeholder, so
// no subtree is copied twice.
bool is_walked(std::string_view key, const JsonValue& value) {
  // Each case repeats a handler's own test, so every placeholder left here is overwritten later; a
  // mismatch would leave a null in the reduced node.
  for (std::string_view k : kCombinators)
    if (key == k) return value.is_array();
  for (std::string_view k : kConditionals)
    if (key == k) return true;
  if (key == "not") return true;
  if (key == "items") return value.is_array() || value.is_object();
  for (std::string_view k : kObjectOnly)
    if (key == k) return value.is_object();
  if (key == "patternProperties" || key == "properties") return value.is_object();
  return false;
}

// ("anyOf", 2) gives {"type": "anyOf", "index": 2}.
JsonValue indexed_segment(std::string_view kind, size_t index) {
  JsonObject extra;
  extra.set("index", JsonValue(static_cast<uint64_t>(index)));
  return segment(kind, std::move(extra));
}

JsonValue named_segment(std::string_view kind, std::string_view member, const std::string& text) {
  JsonObject extra;
  extra.set(std::string(member), JsonValue(text));
  return segment(kind, std::move(extra));
}

// The bytes of tool id and names a chunk at the end of `path` repeats: the
// id, and the name or pattern of every step that has one.
size_t named_bytes(std::string_view tool_id, const SegmentPath& path) {
  // Tool id "t" with the steps properties/name "ab" and anyOf/index 0 gives 1 + 2 = 3; index and
  // bare steps add nothing.
  size_t bytes = tool_id.size();
  for (const JsonValue& step : path) {
    if (const std::string* name = step.string_at("name")) bytes += name->size();
    else if (const std::string* pattern = step.string_at("pattern")) bytes += pattern->size();
  }
  return bytes;
}

// Whether an optional property at the end of `path` gets a chunk of its own.
bool may_have_own_chunk(std::string_view tool_id, const SegmentPath& path) {
  // The path already ends with the property's own step, so both its depth and its name count
  // toward the limits.
  return path.size() <= kMaxChunkDepth && named_bytes(tool_id, path) <= kMaxChunkNameBytes;
}

// The walk of `value` one segment further down.
JsonValue walk_below(const JsonValue& value, JsonValue step, std::string_view tool_id, SegmentPath& path,
                     ChunkList& chunks) {
  // The pop restores the path to its length on entry, so each caller sees its own path again; the
  // fuzz target checks that the top-level path comes back empty.
  path.push_back(std::move(step));
  JsonValue reduced = process_node(value, tool_id, path, chunks);
  path.pop_back();
  return reduced;
}

void handle_logical_compositions(const JsonObject& in, JsonObject& out, std::string_view tool_id, SegmentPath& path,
                                 ChunkList& chunks) {
  for (std::string_view keyword : kCombinators) {
    const JsonValue* branches = in.find(keyword);
    if (!branches || !branches->is_array()) continue;
    // out already holds every member of in, as a placeholder for this one, so the find below
    // cannot miss.
    const JsonArray& items = branches->as_array();
    JsonArray reduced;
    reduced.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i)
      reduced.push_back(walk_below(items[i], indexed_segment(keyword, i), tool_id, path, chunks));
    *out.find(keyword) = JsonValue(std::move(reduced));
  }
}

void handle_array_properties(const JsonObject& in, JsonObject& out, std::string_view tool_id, SegmentPath& path,
                             ChunkList& chunks) {
  const JsonValue* items = in.find("items");
  if (!items) return;
  // A tuple gets indexed "items" steps and a single schema an unindexed one; build_property_file
  // uses the presence of "index" to rebuild the array or object form.
  if (const JsonArray* tuple = items->if_array()) {
    JsonArray reduced;
    reduced.reserve(tuple->size());
    for (size_t i = 0; i < tuple->size(); ++i)
      reduced.push_back(walk_below((*tuple)[i], indexed_segment("items", i), tool_id, path, chunks));
    *out.find("items") = JsonValue(std::move(reduced));
  } else if (items->is_object()) {
    *out.find("items") = walk_below(*items, segment("items"), tool_id, path, chunks);
  }
}

void handle_miscellaneous_keywords(const JsonObject& in, JsonObject& out, std::string_view tool_id, SegmentPath& path,
                                   ChunkList& chunks) {
  for (std::string_view keyword : kObjectOnly) {
    const JsonValue* value = in.find(keyword);
    if (value && value->is_object()) *out.find(keyword) = walk_below(*value, segment(keyword), tool_id, path, chunks);
  }
  const JsonValue* patterns = in.find("patternProperties");
  if (!patterns || !patterns->is_object()) return;
  JsonObject reduced;
  reduced.reserve(patterns->as_object().size());
  // Each pattern's subschema is walked under a step carrying the pattern text, which chunk_key
  // later uses as a directory name.
  for (const JsonMember& m : patterns->as_object())
    reduced.set(m.key, walk_below(m.value, named_segment("patternProperties", "pattern", m.key), tool_id, path, chunks));
  *out.find("patternProperties") = JsonValue(std::move(reduced));
}

void handle_properties(const JsonObject& in, JsonObject& out, std::string_view tool_id, SegmentPath& path,
                       ChunkList& chunks) {
  const JsonValue* properties = in.find("properties");
  if (!properties || !properties->is_object()) return;
  std::vector<std::string_view> required;
  // Only string entries of "required" count; other entries are ignored, and the "required" member
  // is copied into the result unchanged.
  if (const JsonValue* list = in.find("required"); list && list->is_array())
    for (const JsonValue& name : list->as_array())
      if (const std::string* text = name.if_string()) required.push_back(*text);
  auto is_required = [&](std::string_view name) {
    return std::find(required.begin(), required.end(), name) != required.end();
  };
  JsonObject kept;
  for (const JsonMember& m : properties->as_object()) {
    path.push_back(named_segment("properties", "name", m.key));
    // The recursive call comes before this property's own chunk is pushed, so chunks found inside
    // it precede it in the list (innermost first).
    JsonValue reduced = process_node(m.value, tool_id, path, chunks);
    // A required property, or one whose path is past either limit, stays inline; an optional one
    // is removed from "properties" and becomes a chunk whose path still ends with its own step.
    if (is_required(m.key) || !may_have_own_chunk(tool_id, path)) {
      kept.set(m.key, std::move(reduced));
    } else {
      JsonValue content = build_property_file(tool_id, path, std::move(reduced));
      chunks.push_back(Chunk{path, std::move(content)});
    }
    path.pop_back();
  }
  *out.find("properties") = JsonValue(std::move(kept));
}

// A missing or non-string member gives an empty view.
std::string_view string_member(const JsonValue& segment, std::string_view member) {
  const JsonValue* value = segment.get(member);
  const std::string* text = value ? value->if_string() : nullptr;
  return text ? std::string_view(*text) : std::string_view();
}

JsonValue single_member(std::string_view key, JsonValue value) {
  JsonObject object;
  object.set(std::string(key), std::move(value));
  return JsonValue(std::move(object));
}

}  // namespace

JsonValue segment(std::string_view kind, JsonObject extra) {
  JsonObject object = std::move(extra);
  // A "type" among the extra members takes precedence over `kind`.
  if (!object.contains("type")) object.set("type", JsonValue(kind));
  return JsonValue(std::move(object));
}

JsonValue process_node(const JsonValue& node, std::string_view tool_id, SegmentPath& path, ChunkList& chunks) {
  const JsonObject* in = node.if_object();
  if (!in) return node;
  // No property below can get a chunk of its own (both limits only grow
  // along a path): the reduced copy is the node itself.
  if (path.size() >= kMaxChunkDepth || named_bytes(tool_id, path) > kMaxChunkNameBytes) return node;
  JsonObject out;
  out.reserve(in->size());
  for (const JsonMember& m : *in) out.set(m.key, is_walked(m.key, m.value) ? JsonValue() : m.value);

  // The handler order fixes the order of chunks in the list: combinators, conditionals, "not",
  // items, the object-only keywords and pattern properties, then properties.
  handle_logical_compositions(*in, out, tool_id, path, chunks);
  for (std::string_view keyword : kConditionals)
    if (const JsonValue* value = in->find(keyword))
      *out.find(keyword) = walk_below(*value, segment(keyword), tool_id, path, chunks);
  if (const JsonValue* value = in->find("not")) *out.find("not") = walk_below(*value, segment("not"), tool_id, path, chunks);
  handle_array_properties(*in, out, tool_id, path, chunks);
  handle_miscellaneous_keywords(*in, out, tool_id, path, chunks);
  handle_properties(*in, out, tool_id, path, chunks);
  return JsonValue(std::move(out));
}

// Wraps the value from the innermost step outward, one member per step. Path [properties/a, items,
// properties/b] with value V gives {"properties": {"b": V}}, then {"items": ...}, then
// {"properties": {"a": {"items": {"properties": {"b": V}}}}}. Steps without a string "type" are
// skipped, and unknown kinds leave the value as it is.
JsonValue build_property_file(std::string_view tool_id, const SegmentPath& path, JsonValue value) {
  JsonValue current = std::move(value);
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    const JsonValue* type = it->get("type");
    const std::string* kind = type ? type->if_string() : nullptr;
    if (!kind) continue;
    if (*kind == "properties") {
      JsonObject named;
      named.set(std::string(string_member(*it, "name")), std::move(current));
      current = single_member("properties", JsonValue(std::move(named)));
    } else if (*kind == "patternProperties") {
      JsonObject named;
      named.set(std::string(string_member(*it, "pattern")), std::move(current));
      current = single_member("patternProperties", JsonValue(std::move(named)));
    } else if (*kind == "items") {
      // An indexed step becomes a one-element array holding only this branch.
      if (it->get("index")) {
        JsonArray one;
        one.push_back(std::move(current));
        current = single_member("items", JsonValue(std::move(one)));
      } else {
        current = single_member("items", std::move(current));
      }
    } else if (*kind == "allOf" || *kind == "anyOf" || *kind == "oneOf") {
      JsonArray one;
      one.push_back(std::move(current));
      current = single_member(*kind, JsonValue(std::move(one)));
    } else if (*kind == "if" || *kind == "then" || *kind == "else" || *kind == "not" || *kind == "contains" ||
               *kind == "propertyNames" || *kind == "additionalProperties") {
      current = single_member(*kind, std::move(current));
    }
  }
  JsonObject content;
  content.set("id", JsonValue(tool_id));
  content.set("inputSchema", std::move(current));
  content.set("name", JsonValue(tool_id));
  return JsonValue(std::move(content));
}

// Trailing slashes of the prefix are trimmed and exactly one is added. Prefix "d/", tool "t" and
// path [properties/a, anyOf/0, properties/b] give "d/t/a/b" followed by json_ext; only name and
// pattern steps before the last one add a component.
std::string chunk_key(std::string_view tool_id, const SegmentPath& path, const PathConfig& paths) {
  std::string_view base = paths.decomposed_prefix;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string key(base);
  key += '/';
  key += tool_id;
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    const JsonValue* type = path[i].get("type");
    const std::string* kind = type ? type->if_string() : nullptr;
    if (!kind) continue;
    const char* member = *kind == "properties" ? "name" : *kind == "patternProperties" ? "pattern" : nullptr;
    if (!member) continue;
    const JsonValue* part = path[i].get(member);
    if (!part || !part->is_string()) continue;
    key += '/';
    key += part->as_string();
  }
  key += '/';
  // An empty path, or a last step without a string name, leaves an empty file stem.
  if (!path.empty()) key += string_member(path.back(), "name");
  key += paths.json_ext;
  return key;
}

// Steps are joined by "/"; a step without a string "type" adds empty text, and a name is preferred
// over a pattern, and a pattern over an index.
std::string chunk_location(const SegmentPath& path) {
  std::string location;
  for (const JsonValue& step : path) {
    if (!location.empty()) location += '/';
    location += string_member(step, "type");
    if (const std::string* name = step.string_at("name")) {
      location += '/';
      location += *name;
    } else if (const std::string* pattern = step.string_at("pattern")) {
      location += '/';
      location += *pattern;
    } else if (const JsonValue* index = step.get("index"); index && index->is_uint()) {
      location += '/';
      location += std::to_string(index->as_uint());
    }
  }
  return location;
}

JsonArray dedupe_enums(const JsonArray& values) {
  std::vector<std::string> texts;
  std::vector<size_t> kept;
  std::unordered_set<std::string_view> seen;
  texts.reserve(values.size());
  for (const JsonValue& v : values) texts.push_back(to_compact_json(v));
  // texts is filled completely before any view into it is taken, so no later growth can leave the
  // views dangling.
  seen.reserve(values.size());
  for (size_t i = 0; i < values.size(); ++i)
    if (seen.insert(texts[i]).second) kept.push_back(i);
  // Texts are distinct, so the order is total and stability cannot show.
  std::sort(kept.begin(), kept.end(), [&](size_t a, size_t b) { return texts[a] < texts[b]; });
  JsonArray out;
  out.reserve(kept.size());
  for (size_t i : kept) out.push_back(values[i]);
  return out;
}

}  // namespace velthorn
