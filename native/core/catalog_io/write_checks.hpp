// The checks a catalog write makes before it writes or deletes anything, so
// that a write happens whole or not at all (short of the disk failing).
#pragma once

#include <string>
#include <vector>

#include "core/catalog_io/catalog_paths.hpp"
#include "core/result.hpp"

namespace velthorn {

// One file of the index, at its place below the output directory.
struct PlannedFile {
  CatalogPath path;
  const std::string* key;
  const std::string* text;
};

// No key may name a file that another key needs as a directory
// ("tools.json" and "tools.json/x.json"). `files` is sorted by path.
Status check_key_conflicts(const std::vector<PlannedFile>& files);

// Against what already exists below the directory open as `root`: no key
// may lead through a symbolic link (ValueError, as an unsafe key) or
// through something that is not a directory, and no file may take the
// place of a directory.
Status check_existing_paths(int root, const std::vector<PlannedFile>& files);

// Pruning deletes whatever the index does not name, so it only runs in a
// directory that is missing, holds nothing but hidden entries, or already
// holds a catalog ("tools.json" or "schemas" at its top). Any other
// directory is refused with a ValueError naming it: a mistyped path must not
// cost its owner their files.
Status check_prunable(const std::string& dir);

}  // namespace velthorn
