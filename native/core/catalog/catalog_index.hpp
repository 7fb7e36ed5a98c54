// A built catalog: the tool entries and every catalog file's text.
#pragma once

#include "core/catalog/file_text.hpp"
#include "core/catalog/tool_entry_list.hpp"

namespace velthorn {

struct CatalogIndex {
  // The tool entries, in the order given, unchanged.
  ToolEntries tools;
  // Relative path (the file's key) to the complete file text; iteration
  // order is unspecified.
  CatalogFiles files;
};

}  // namespace velthorn
