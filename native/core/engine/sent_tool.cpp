/*
 * Puts a recomposed tool's schema and description back into the tool as its request gave it.
 * restored_tool either treats the whole tool as the definition or copies the tool and rebuilds
 * only the object member named form.definition. restored_definition copies the given members in
 * order, swaps the schema and keeps or drops the description as description_change decides.
 */
#include "core/engine/sent_tool.hpp"

namespace velthorn::engine {

const JsonValue* pruned_member(const JsonValue& pruned, std::string_view key) {
  const JsonObject* members = pruned.if_object();
  return members != nullptr ? members->find(key) : nullptr;
}

DescriptionChange description_change(bool given_is_text, const JsonValue* pruned) {
  // A recomposed tool with no description makes the definition lose its own.
  if (pruned == nullptr) return DescriptionChange::Remove;
  const std::string* text = pruned->if_string();
  // The catalog reads a missing or non-text description as "": such a tool
  // keeps what it had.
  if (text != nullptr && text->empty() && !given_is_text) return DescriptionChange::Keep;
  return DescriptionChange::Set;
}

namespace {

// The definition `given` with the recomposed schema and description: its
// members are copied once, the schema it is about to lose never.
JsonObject restored_definition(const JsonObject& given, const std::string& schema_key, const JsonValue& pruned) {
  const JsonValue* schema = pruned_member(pruned, "inputSchema");
  const JsonValue* description = pruned_member(pruned, "description");
  const JsonValue* given_description = given.find("description");
  const DescriptionChange change =
      description_change(given_description != nullptr && given_description->is_string(), description);
  JsonObject out;
  // The +1 leaves room for a description appended when the given definition had none.
  out.reserve(given.size() + 1);
  for (const JsonMember& member : given.members()) {
    // When pruned has no inputSchema, the given schema member is copied unchanged.
    if (schema != nullptr && member.key == schema_key) {
      out.set(member.key, *schema);
    } else if (member.key != "description" || change == DescriptionChange::Keep) {
      out.set(member.key, member.value);
    }
  }
  // A set description always goes last, after every copied member, wherever it stood before.
  if (change == DescriptionChange::Set) out.set("description", *description);
  return out;
}

}  // namespace

JsonValue restored_tool(const JsonValue& original, const ToolForm& form, const JsonValue& pruned) {
  const JsonObject* tool = original.if_object();
  // A tool that is not an object is returned as it came.
  if (tool == nullptr) return original;
  if (form.definition.empty()) return JsonValue(restored_definition(*tool, form.schema_key, pruned));
  JsonObject out;
  out.reserve(tool->size());
  for (const JsonMember& member : tool->members()) {
    // A definition member that is not an object is copied as given.
    const JsonObject* definition = member.key == form.definition ? member.value.if_object() : nullptr;
    if (definition != nullptr) {
      out.set(member.key, JsonValue(restored_definition(*definition, form.schema_key, pruned)));
    } else {
      out.set(member.key, member.value);
    }
  }
  return JsonValue(std::move(out));
}

}  // namespace velthorn::engine
