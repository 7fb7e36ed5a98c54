// Catalog keys as paths below an output directory.
//
// A key is a "/"-separated relative path; empty and "." components are
// dropped, so "a//b", "./a/b" and "a/b" name the same file. A key that could
// name anything outside the directory (absolute, with a ".." component), or
// that names the directory itself, is unsafe and is never written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace velthorn {

struct CatalogPath {
  std::vector<std::string> dirs;  // parent directories, outermost first
  std::string name;               // the file's own name
  std::string joined() const;     // components joined with "/"
};

// The components of a key, or ValueError "unsafe catalog file path: {key}".
Result<CatalogPath> catalog_path(std::string_view key);

}  // namespace velthorn
