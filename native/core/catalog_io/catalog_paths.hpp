// Catalog keys as paths below an output directory.
//
// A key is a "/"-separated relative path; empty and "." components are
// dropped, so "a//b", "./a/b" and "a/b" name the same file. A key that could
// name anything outside the directory (absolute, with a ".." component), or
// that names the directory itself, is unsafe and is never written.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velthorn {

struct CatalogPath {
  std::string rel;        // the plain form: components joined with "/"
  size_t name_start = 0;  // where the file's own name begins in rel

  // The parent directories ("" for a file at the top) and the name.
  std::string_view dir() const { return std::string_view(rel).substr(0, name_start ? name_start - 1 : 0); }
  std::string_view name() const { return std::string_view(rel).substr(name_start); }
  const char* name_c_str() const { return rel.c_str() + name_start; }
};

// The plain form of a key, or ValueError "unsafe catalog file path: {key}",
// or the system's "File name too long" error for a component longer than a
// file name may be.
Result<CatalogPath> catalog_path(std::string_view key);

}  // namespace velthorn
