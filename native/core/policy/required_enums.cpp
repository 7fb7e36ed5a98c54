/*
 * Reads the required enum values back out of a pinned part or a merged catalog. Every element
 * becomes its comparison text, and repeated texts are dropped. The family lists and the per-tool
 * object are read independently, and any member of the wrong shape counts as absent.
 */
#include "core/policy/required_enums.hpp"

#include <unordered_set>

#include "core/json/value_to_string.hpp"

namespace velthorn::policy {

namespace {

// Duplicates are judged by text and keep their first-seen position, so ["3", 3, "a"] gives "3" and
// "a".
std::vector<std::string> distinct_texts(const JsonArray& values) {
  std::vector<std::string> texts;
  std::unordered_set<std::string> seen;
  for (const JsonValue& value : values) {
    std::string text = value_to_string(value);
    if (seen.insert(text).second) texts.push_back(std::move(text));
  }
  return texts;
}

std::vector<std::string> family_values(const JsonValue& data, std::string_view member) {
  const JsonArray* values = data.array_at(member);
  return values ? distinct_texts(*values) : std::vector<std::string>();
}

}  // namespace

std::vector<std::string> system_required_enum_values(const JsonValue& data) {
  return family_values(data, "system_required_enum_values");
}

std::vector<std::string> mcp_required_enum_values(const JsonValue& data) {
  return family_values(data, "mcp_required_enum_values");
}

std::unordered_map<std::string, std::vector<std::string>> required_enum_values_by_tool(const JsonValue& data) {
  std::unordered_map<std::string, std::vector<std::string>> by_tool;
  // A missing or non-object member gives an empty map. Members whose value is not an array are
  // left out, not mapped to an empty list.
  if (const JsonObject* tools = data.object_at("required_enum_values_by_tool")) {
    for (const JsonMember& member : *tools)
      if (const JsonArray* values = member.value.if_array()) by_tool.emplace(member.key, distinct_texts(*values));
  }
  return by_tool;
}

JsonValue required_enum_values_by_tool_value(const JsonValue& data) {
  JsonObject result;
  if (const JsonObject* tools = data.object_at("required_enum_values_by_tool")) {
    for (const JsonMember& member : *tools) {
      const JsonArray* values = member.value.if_array();
      if (!values) continue;
      JsonArray texts;
      // The texts are stored as JSON strings, so a number value comes back as its text.
      for (std::string& text : distinct_texts(*values)) texts.emplace_back(std::move(text));
      result.set(member.key, JsonValue(std::move(texts)));
    }
  }
  return JsonValue(std::move(result));
}

}  // namespace velthorn::policy
