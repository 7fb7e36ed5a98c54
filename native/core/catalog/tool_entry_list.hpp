// The tool entries of a catalog, shared by the catalogs and tool parts that
// hold them.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <vector>

#include "core/json/value.hpp"

namespace velthorn {

// A catalog's tool entries, read like a constant array of values. Each
// entry is never changed once made and may be shared: a catalog assembled
// from kept tool parts holds their entries rather than copies.
class ToolEntries {
 public:
  using Shared = std::shared_ptr<const JsonValue>;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = JsonValue;
    using difference_type = std::ptrdiff_t;
    using pointer = const JsonValue*;
    using reference = const JsonValue&;

    const_iterator() = default;
    explicit const_iterator(std::vector<Shared>::const_iterator at) : at_(at) {}
    const JsonValue& operator*() const { return **at_; }
    const JsonValue* operator->() const { return at_->get(); }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) { return const_iterator(at_++); }
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }

   private:
    std::vector<Shared>::const_iterator at_;
  };

  ToolEntries() = default;
  // Each entry of `entries` held by this list alone.
  ToolEntries(JsonArray entries) {
    entries_.reserve(entries.size());
    for (JsonValue& entry : entries) push_back(std::move(entry));
  }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const JsonValue& operator[](size_t i) const { return *entries_[i]; }
  const_iterator begin() const { return const_iterator(entries_.begin()); }
  const_iterator end() const { return const_iterator(entries_.end()); }
  void reserve(size_t n) { entries_.reserve(n); }

  void push_back(JsonValue entry) { entries_.push_back(std::make_shared<const JsonValue>(std::move(entry))); }
  void push_back(Shared entry) { entries_.push_back(std::move(entry)); }
  // Lets go of entry `i` (read as null from then on): a consumer that
  // converts the entries one by one frees each as it goes.
  void release(size_t i) { entries_[i] = null_entry(); }

  // A copy of the entries as an array value.
  JsonArray to_array() const {
    JsonArray out;
    out.reserve(entries_.size());
    for (const Shared& entry : entries_) out.push_back(*entry);
    return out;
  }

 private:
  static const Shared& null_entry() {
    static const auto* entry = new Shared(std::make_shared<const JsonValue>());
    return *entry;
  }

  std::vector<Shared> entries_;
};

}  // namespace velthorn
