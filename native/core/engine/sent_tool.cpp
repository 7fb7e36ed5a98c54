#include "core/engine/sent_tool.hpp"

namespace velthorn::engine {

const JsonValue* pruned_member(const JsonValue& pruned, std::string_view key) {
  const JsonObject* members = pruned.if_object();
  return members != nullptr ? members->find(key) : nullptr;
}

DescriptionChange description_change(bool given_is_text, const JsonValue* pruned) {
  if (pruned == nullptr) return DescriptionChange::Remove;
  const std::string* text = pruned->if_string();
  // The catalog reads a missing or non-text description as "": such a tool
  // keeps what it had.
  if (text != nullptr && text->empty() && !given_is_text) return DescriptionChange::Keep;
  return DescriptionChange::Set;
}

JsonValue restored_tool(const JsonValue& original, const ToolForm& form, const JsonValue& pruned) {
  JsonValue out = original;
  JsonObject* definition = out.if_object();
  if (definition != nullptr && !form.definition.empty()) {
    JsonValue* inner = definition->find(form.definition);
    definition = inner != nullptr ? inner->if_object() : nullptr;
  }
  if (definition == nullptr) return out;
  if (const JsonValue* schema = pruned_member(pruned, "inputSchema")) {
    if (JsonValue* given = definition->find(form.schema_key)) *given = *schema;
  }
  const JsonValue* description = pruned_member(pruned, "description");
  const JsonValue* given = definition->find("description");
  switch (description_change(given != nullptr && given->is_string(), description)) {
    case DescriptionChange::Remove: definition->erase("description"); break;
    case DescriptionChange::Keep: break;
    case DescriptionChange::Set: definition->set("description", *description); break;
  }
  return out;
}

}  // namespace velthorn::engine
