// A built catalog: the tool entries and every catalog file's text.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json/value.hpp"

namespace velthorn {

// A catalog file's text, never changed once made. Copies share one text:
// a catalog assembled from the kept parts of its tools holds their texts
// rather than copies of them, so a large catalog and its parts hold each
// text once. A text that can be made from what the catalog holds anyway
// (the tool list, from its entries' texts) may be made on its first read
// instead: a catalog served by the engine never reads it.
class FileText {
 public:
  FileText() : text_(no_text()) {}
  FileText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  FileText(const char* text) : FileText(std::string(text)) {}
  // The text `make()` gives, made on the first read (by one thread; the
  // others wait for it) and kept from then on.
  static FileText deferred(std::function<std::string()> make) {
    FileText out;
    out.deferred_ = std::make_shared<Deferred>();
    out.deferred_->make = std::move(make);
    return out;
  }

  const std::string& str() const {
    if (!deferred_) return *text_;
    Deferred& d = *deferred_;
    std::call_once(d.made, [&d] {
      d.text = d.make();
      d.make = nullptr;  // lets go of what it was made from
      d.ready.store(true, std::memory_order_release);
    });
    return d.text;
  }
  // The bytes of text held now, without making a deferred text: none
  // before its first read.
  size_t held_size() const {
    if (!deferred_) return text_->size();
    return deferred_->ready.load(std::memory_order_acquire) ? deferred_->text.size() : 0;
  }
  operator const std::string&() const { return str(); }
  operator std::string_view() const { return str(); }
  size_t size() const { return str().size(); }
  bool empty() const { return str().empty(); }
  const char* data() const { return str().data(); }
  // Whether this is the only holder of the text (freeing it frees the text).
  bool unique() const { return deferred_ ? deferred_.use_count() == 1 : text_.use_count() == 1; }

  bool operator==(const FileText& other) const { return str() == other.str(); }

 private:
  struct Deferred {
    std::once_flag made;
    std::atomic<bool> ready{false};
    std::function<std::string()> make;
    std::string text;
  };

  static const std::shared_ptr<const std::string>& no_text() {
    static const auto* text = new std::shared_ptr<const std::string>(std::make_shared<const std::string>());
    return *text;
  }

  std::shared_ptr<const std::string> text_;
  std::shared_ptr<Deferred> deferred_;
};

using CatalogFiles = std::unordered_map<std::string, FileText>;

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

struct CatalogIndex {
  // The tool entries, in the order given, unchanged.
  ToolEntries tools;
  // Relative path (the file's key) to the complete file text; iteration
  // order is unspecified.
  CatalogFiles files;
};

}  // namespace velthorn
