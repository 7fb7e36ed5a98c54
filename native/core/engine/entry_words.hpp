// The words a catalog entry is matched by, as the default selector reads
// them: the texts that say what the entry is about (a tool's name and
// description, property names, descriptions, titles and enum values), split
// into words at case changes and punctuation, lower-cased, single letters
// left out.
//
// Only ASCII text is split here. Which characters make up a word and how
// they lower-case beyond ASCII follows the Unicode tables of the Python
// analyzer, so a text holding any other character is left to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace velthorn::engine {

// Chunks, enum values and whole tools are each ranked among their own kind.
enum class EntryKind : uint8_t { Json, Markdown, Tool };

// A tool entry has a "full_schema" object, an enum value entry a "content"
// text; anything else is a JSON chunk entry.
EntryKind entry_kind(const JsonValue& entry);

// The entry's texts, one per line. A tool entry and a tool's root chunk
// (`root`) carry the tool's name and description; an optional property
// chunk only its own names and texts, with those of the properties
// enclosing it.
std::string entry_text(const JsonValue& entry, EntryKind kind, bool root);

// Appends the words of `text` to `out`, stop words included (the caller
// leaves them out, once per distinct word); false, with `out` unchanged,
// when the text holds a character beyond ASCII.
bool split_ascii_words(std::string_view text, std::vector<std::string>& out);

}  // namespace velthorn::engine
