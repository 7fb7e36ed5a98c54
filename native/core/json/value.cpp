#include "core/json/value.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/json/nesting_budget.hpp"

namespace velthorn {

namespace {

// std::string compares through char_traits<char>, which orders bytes as
// unsigned char: exactly the UTF-8 byte order the model asks for.
struct KeyLess {
  bool operator()(const JsonMember& m, std::string_view key) const { return std::string_view(m.key) < key; }
};

}  // namespace

JsonObject JsonObject::from_unsorted(std::vector<JsonMember> members) {
  auto less = [](const JsonMember& a, const JsonMember& b) { return a.key < b.key; };
  // Schema objects are small: an insertion sort (stable, no allocation)
  // beats the general sort there.
  if (members.size() <= 24) {
    for (size_t i = 1; i < members.size(); ++i) {
      if (!less(members[i], members[i - 1])) continue;
      JsonMember moving = std::move(members[i]);
      size_t j = i;
      for (; j > 0 && less(moving, members[j - 1]); --j) members[j] = std::move(members[j - 1]);
      members[j] = std::move(moving);
    }
  } else {
    std::stable_sort(members.begin(), members.end(), less);
  }
  bool has_duplicates = false;
  for (size_t i = 1; i < members.size() && !has_duplicates; ++i) has_duplicates = members[i].key == members[i - 1].key;
  JsonObject out;
  if (!has_duplicates) {
    out.members_ = std::move(members);
    return out;
  }
  // Keep the last of each run of equal keys.
  out.members_.reserve(members.size());
  for (size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
    out.members_.push_back(std::move(members[i]));
  }
  return out;
}

void JsonValue::release_children_if_stack_low() noexcept {
  if (nesting_budget() > 0) return;
  // Moves every nested container out into a list, so that each one is
  // freed with its children already taken: no freeing goes deeper than one
  // level. Moved-from arrays and objects are empty.
  std::vector<JsonValue> pending;
  auto take_children = [&pending](JsonValue& v) {
    if (JsonArray* items = v.if_array()) {
      for (JsonValue& item : *items)
        if (item.kind() >= Kind::Array) pending.push_back(std::move(item));
    } else if (JsonObject* members = v.if_object()) {
      for (JsonMember& m : *members)
        if (m.value.kind() >= Kind::Array) pending.push_back(std::move(m.value));
    }
  };
  try {
    take_children(*this);
    while (!pending.empty()) {
      JsonValue v = std::move(pending.back());
      pending.pop_back();
      take_children(v);
    }
  } catch (...) {
    // Out of memory for the list: what was not taken apart is freed the
    // usual way.
  }
}

const JsonValue* JsonObject::find(std::string_view key) const {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyLess{});
  if (it != members_.end() && it->key == key) return &it->value;
  return nullptr;
}

JsonValue* JsonObject::find(std::string_view key) {
  return const_cast<JsonValue*>(static_cast<const JsonObject*>(this)->find(key));
}

JsonValue& JsonObject::set(std::string key, JsonValue value) {
  // Appending in order is the common case (building from sorted input).
  if (members_.empty() || members_.back().key < key) {
    members_.push_back({std::move(key), std::move(value)});
    return members_.back().value;
  }
  auto it = std::lower_bound(members_.begin(), members_.end(), std::string_view(key), KeyLess{});
  if (it != members_.end() && it->key == key) {
    it->value = std::move(value);
    return it->value;
  }
  it = members_.insert(it, {std::move(key), std::move(value)});
  return it->value;
}

JsonValue& JsonObject::operator[](std::string_view key) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyLess{});
  if (it != members_.end() && it->key == key) return it->value;
  it = members_.insert(it, {std::string(key), JsonValue()});
  return it->value;
}

bool JsonObject::erase(std::string_view key) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyLess{});
  if (it == members_.end() || it->key != key) return false;
  members_.erase(it);
  return true;
}

}  // namespace velthorn
