// A built catalog: the tool entries and every catalog file's text.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/json/value.hpp"

namespace velthorn {

// A catalog file's text, never changed once made. Copies share one text:
// a catalog assembled from the kept parts of its tools holds their texts
// rather than copies of them, so a large catalog and its parts hold each
// text once.
class FileText {
 public:
  FileText() : text_(no_text()) {}
  FileText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  FileText(const char* text) : FileText(std::string(text)) {}

  const std::string& str() const { return *text_; }
  operator const std::string&() const { return *text_; }
  operator std::string_view() const { return *text_; }
  size_t size() const { return text_->size(); }
  bool empty() const { return text_->empty(); }
  const char* data() const { return text_->data(); }
  // Whether this is the only holder of the text (freeing it frees the text).
  bool unique() const { return text_.use_count() == 1; }

  bool operator==(const FileText& other) const { return str() == other.str(); }

 private:
  static const std::shared_ptr<const std::string>& no_text() {
    static const auto* text = new std::shared_ptr<const std::string>(std::make_shared<const std::string>());
    return *text;
  }

  std::shared_ptr<const std::string> text_;
};

using CatalogFiles = std::unordered_map<std::string, FileText>;

struct CatalogIndex {
  // The tool entries, in the order given, unchanged.
  JsonArray tools;
  // Relative path (the file's key) to the complete file text; iteration
  // order is unspecified.
  CatalogFiles files;
};

}  // namespace velthorn
