// The text of a catalog file, shared by the catalogs and tool parts that
// hold it.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velthorn {

// A catalog file's text, never changed once made. Copies share one text:
// a catalog assembled from the kept parts of its tools holds their texts
// rather than copies of them, so a large catalog and its parts hold each
// text once. A text that can be made from what the catalog holds anyway
// (the tool list and a tool's full schema, from the tool entries) may be
// made on its first read instead: a catalog the engine serves seldom reads
// them.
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

}  // namespace velthorn
