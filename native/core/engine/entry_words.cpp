#include "core/engine/entry_words.hpp"

#include <utility>

#include "core/json/write.hpp"

namespace velthorn::engine {

namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_upper(c) || is_lower(c) || is_digit(c); }

// An enum value as the analyzer reads it: its text as Python's str() gives
// it ("True", "1.5", "1e+16"); nothing for null, lists and objects.
bool append_enum_text(const JsonValue& value, std::string& out) {
  switch (value.kind()) {
    case JsonValue::Kind::String: out += value.as_string(); return true;
    case JsonValue::Kind::Bool: out += value.as_bool() ? "True" : "False"; return true;
    case JsonValue::Kind::UInt: out += std::to_string(value.as_uint()); return true;
    case JsonValue::Kind::Int: out += std::to_string(value.as_int()); return true;
    case JsonValue::Kind::Double:  // as Python's repr() writes it
      append_shortest_double(out, value.as_double(), -4, 2);
      return true;
    default: return false;
  }
}

void add_line(std::string& out, std::string_view text) {
  if (!out.empty()) out += '\n';
  out += text;
}

// The property names, descriptions, titles and enum values of a schema, at
// every depth. Walked without recursion: the order of the texts does not
// change the words an entry is matched by.
void schema_texts(const JsonValue* schema, std::string& out) {
  std::vector<const JsonValue*> pending{schema};
  while (!pending.empty()) {
    const JsonValue* node = pending.back();
    pending.pop_back();
    if (const JsonArray* items = node->if_array()) {
      for (const JsonValue& item : *items) pending.push_back(&item);
      continue;
    }
    const JsonObject* object = node->if_object();
    if (!object) continue;
    for (const JsonMember& member : *object) {
      const JsonValue& value = member.value;
      if (member.key == "properties" && value.is_object()) {
        for (const JsonMember& property : value.as_object()) {
          add_line(out, property.key);
          pending.push_back(&property.value);
        }
      } else if ((member.key == "description" || member.key == "title") && value.is_string()) {
        add_line(out, value.as_string());
      } else if (member.key == "enum" && value.is_array()) {
        for (const JsonValue& item : value.as_array()) {
          std::string text;
          if (append_enum_text(item, text)) add_line(out, text);
        }
      } else {
        pending.push_back(&value);
      }
    }
  }
}

}  // namespace

EntryKind entry_kind(const JsonValue& entry) {
  if (entry.object_at("full_schema")) return EntryKind::Tool;
  return entry.string_at("content") ? EntryKind::Markdown : EntryKind::Json;
}

std::string entry_text(const JsonValue& entry, EntryKind kind, bool root) {
  std::string out;
  if (kind == EntryKind::Markdown) return entry.as_object().find("content")->as_string();
  const JsonValue* content = entry.get(kind == EntryKind::Tool ? "full_schema" : "content");
  if (!content || !content->is_object()) return out;
  if (kind == EntryKind::Tool || root)
    for (const char* key : {"name", "description"})
      if (const std::string* text = content->string_at(key)) add_line(out, *text);
  if (const JsonValue* schema = content->get("inputSchema")) schema_texts(schema, out);
  return out;
}

bool split_ascii_words(std::string_view text, std::vector<std::string>& out) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  std::string word;
  auto finish = [&] {
    if (word.size() > 1 || (word.size() == 1 && is_digit(word[0]))) out.push_back(std::move(word));
    word.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!is_alnum(c)) {
      finish();
      continue;
    }
    // A word ends where a lower-case letter or digit meets an upper-case
    // one ("getWeather"), and before the last capital of a run followed by
    // a lower-case letter ("HTTPServer").
    if (!word.empty()) {
      const char before = text[i - 1];
      const bool camel = (is_lower(before) || is_digit(before)) && is_upper(c);
      const bool acronym = is_upper(before) && is_upper(c) && i + 1 < text.size() && is_lower(text[i + 1]);
      if (camel || acronym) finish();
    }
    word += is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
  }
  finish();
  return true;
}

}  // namespace velthorn::engine
