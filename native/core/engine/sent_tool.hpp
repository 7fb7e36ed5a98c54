// A recomposed tool put back into the form its request gave it, as the
// tokens of what is sent are counted.
#pragma once

#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace velthorn::engine {

// Where a tool keeps what pruning changes: its definition is the member
// `definition` of the tool (the nested OpenAI form's "function"), or the
// tool itself when that is empty; its input schema is the definition's
// member `schema_key`. The package's tool-form rules decide both.
struct ToolForm {
  std::string definition;
  std::string schema_key;
};

// `original` with the description and the schema of the recomposed tool
// `pruned` ("description", "inputSchema"): the schema replaces the
// definition's schema member when the tool had one; a description the
// recomposition removed is removed; an empty description is set only over a
// text description (the catalog reads a missing or non-text one as "").
// Every other member stays as given.
JsonValue restored_tool(const JsonValue& original, const ToolForm& form, const JsonValue& pruned);

// What becomes of a definition's description when the recomposed tool
// carries `pruned` (nullptr: none) and the definition had a text
// description or not (`given_is_text`).
enum class DescriptionChange { Remove, Keep, Set };
DescriptionChange description_change(bool given_is_text, const JsonValue* pruned);

// The recomposed tool's "description" and "inputSchema", nullptr when absent.
const JsonValue* pruned_member(const JsonValue& pruned, std::string_view key);

}  // namespace velthorn::engine
