// A built catalog: the tool entries and every catalog file's text.
#pragma once

#include <string>
#include <unordered_map>

#include "core/json/value.hpp"

namespace velthorn {

struct CatalogIndex {
  // The tool entries, in the order given, unchanged.
  JsonArray tools;
  // Relative path (the file's key) to the complete file text; iteration
  // order is unspecified.
  std::unordered_map<std::string, std::string> files;
};

}  // namespace velthorn
