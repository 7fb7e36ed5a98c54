// The JSON document model every part of the module computes with.
//
// Numbers keep their kind: a non-negative integer is unsigned 64-bit, a
// negative one signed 64-bit, anything else a double; 1 and 1.0 are different
// values. Objects keep their members sorted by the UTF-8 bytes of the keys
// (insertion order is never kept), so every serialisation and every dict
// handed back to Python lists keys in that order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velthorn {

// The deepest nesting a value taken from Python may have. The module's own
// recursive walks stay well within the stack at this depth.
inline constexpr int kMaxValueDepth = 3000;

class JsonValue;
struct JsonMember;
using JsonArray = std::vector<JsonValue>;

// Sorted map from key to value, stored as a vector of members: objects in
// tool schemas are small, so a binary search beats hashing and iteration is
// already in key order.
class JsonObject {
 public:
  using iterator = std::vector<JsonMember>::iterator;
  using const_iterator = std::vector<JsonMember>::const_iterator;

  // The special members are defined below JsonMember, which they need
  // complete (JsonValue, between the two, destroys and copies objects).
  JsonObject() = default;
  JsonObject(const JsonObject&);
  JsonObject(JsonObject&&) noexcept;
  JsonObject& operator=(const JsonObject&);
  JsonObject& operator=(JsonObject&&) noexcept;
  ~JsonObject();
  // Takes members in any order; when a key repeats, the last one wins.
  static JsonObject from_unsorted(std::vector<JsonMember> members);

  size_t size() const;
  bool empty() const;
  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;
  const std::vector<JsonMember>& members() const { return members_; }

  const JsonValue* find(std::string_view key) const;
  JsonValue* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Inserts or replaces the member `key`; returns the stored value.
  JsonValue& set(std::string key, JsonValue value);
  // The member `key`, inserted as null when absent.
  JsonValue& operator[](std::string_view key);
  bool erase(std::string_view key);
  void reserve(size_t n);

  bool operator==(const JsonObject& other) const;

 private:
  std::vector<JsonMember> members_;
};

class JsonValue {
 public:
  enum class Kind : uint8_t { Null, Bool, UInt, Int, Double, String, Array, Object };

  JsonValue() = default;
  JsonValue(const JsonValue&) = default;
  JsonValue(JsonValue&&) noexcept = default;
  JsonValue& operator=(const JsonValue&) = default;
  JsonValue& operator=(JsonValue&&) noexcept = default;
  // Freeing recurses once per nesting level, like every walk; when the
  // thread's stack runs low on the way down (a value made on a thread with
  // a larger stack), the rest is taken apart without recursion.
  ~JsonValue() {
    if (kind() >= Kind::Array) release_children_if_stack_low();
  }
  JsonValue(std::nullptr_t) {}
  JsonValue(bool b) : v_(b) {}
  JsonValue(uint64_t u) : v_(u) {}
  // Negative values are signed integers, the rest unsigned, as the model requires.
  JsonValue(int64_t i) { if (i < 0) v_ = i; else v_ = static_cast<uint64_t>(i); }
  JsonValue(int i) : JsonValue(static_cast<int64_t>(i)) {}
  JsonValue(unsigned u) : v_(static_cast<uint64_t>(u)) {}
  JsonValue(double d) : v_(d) {}
  JsonValue(std::string s) : v_(std::move(s)) {}
  JsonValue(std::string_view s) : v_(std::string(s)) {}
  JsonValue(const char* s) : v_(std::string(s)) {}
  JsonValue(JsonArray a) : v_(std::move(a)) {}
  JsonValue(JsonObject o) : v_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_uint() const { return kind() == Kind::UInt; }
  bool is_int() const { return kind() == Kind::Int; }
  bool is_double() const { return kind() == Kind::Double; }
  bool is_number() const { return is_uint() || is_int() || is_double(); }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  bool as_bool() const { return std::get<bool>(v_); }
  uint64_t as_uint() const { return std::get<uint64_t>(v_); }
  int64_t as_int() const { return std::get<int64_t>(v_); }
  double as_double() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const JsonArray& as_array() const { return std::get<JsonArray>(v_); }
  JsonArray& as_array() { return std::get<JsonArray>(v_); }
  const JsonObject& as_object() const { return std::get<JsonObject>(v_); }
  JsonObject& as_object() { return std::get<JsonObject>(v_); }

  // Typed access that treats a value of another type as absent.
  const bool* if_bool() const { return std::get_if<bool>(&v_); }
  const std::string* if_string() const { return std::get_if<std::string>(&v_); }
  const JsonArray* if_array() const { return std::get_if<JsonArray>(&v_); }
  JsonArray* if_array() { return std::get_if<JsonArray>(&v_); }
  const JsonObject* if_object() const { return std::get_if<JsonObject>(&v_); }
  JsonObject* if_object() { return std::get_if<JsonObject>(&v_); }

  // Member lookup on objects; nullptr for a missing key or a non-object.
  const JsonValue* get(std::string_view key) const {
    const JsonObject* o = if_object();
    return o ? o->find(key) : nullptr;
  }
  JsonValue* get(std::string_view key) {
    JsonObject* o = if_object();
    return o ? o->find(key) : nullptr;
  }

  // Typed members of an object: a missing member, a member of another type
  // or a value that is no object counts as absent (nullptr, or "" for
  // string_member).
  const std::string* string_at(std::string_view key) const {
    const JsonValue* v = get(key);
    return v ? v->if_string() : nullptr;
  }
  std::string_view string_member(std::string_view key) const {
    const std::string* s = string_at(key);
    return s ? std::string_view(*s) : std::string_view();
  }
  const JsonArray* array_at(std::string_view key) const {
    const JsonValue* v = get(key);
    return v ? v->if_array() : nullptr;
  }
  JsonArray* array_at(std::string_view key) {
    JsonValue* v = get(key);
    return v ? v->if_array() : nullptr;
  }
  const JsonObject* object_at(std::string_view key) const {
    const JsonValue* v = get(key);
    return v ? v->if_object() : nullptr;
  }
  JsonObject* object_at(std::string_view key) {
    JsonValue* v = get(key);
    return v ? v->if_object() : nullptr;
  }

  // Same kind and same value; 1 and 1.0 differ.
  bool operator==(const JsonValue& other) const { return v_ == other.v_; }
  bool operator!=(const JsonValue& other) const { return !(*this == other); }

 private:
  void release_children_if_stack_low() noexcept;

  std::variant<std::monostate, bool, uint64_t, int64_t, double, std::string, JsonArray, JsonObject> v_;
};

struct JsonMember {
  std::string key;
  JsonValue value;
  bool operator==(const JsonMember& other) const { return key == other.key && value == other.value; }
};

inline bool JsonObject::operator==(const JsonObject& other) const { return members_ == other.members_; }
inline JsonObject::JsonObject(const JsonObject&) = default;
inline JsonObject::JsonObject(JsonObject&&) noexcept = default;
inline JsonObject& JsonObject::operator=(const JsonObject&) = default;
inline JsonObject& JsonObject::operator=(JsonObject&&) noexcept = default;
inline JsonObject::~JsonObject() = default;
inline size_t JsonObject::size() const { return members_.size(); }
inline bool JsonObject::empty() const { return members_.empty(); }
inline JsonObject::iterator JsonObject::begin() { return members_.begin(); }
inline JsonObject::iterator JsonObject::end() { return members_.end(); }
inline JsonObject::const_iterator JsonObject::begin() const { return members_.begin(); }
inline JsonObject::const_iterator JsonObject::end() const { return members_.end(); }
inline void JsonObject::reserve(size_t n) { members_.reserve(n); }

}  // namespace velthorn
