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
// directory (open as `root`, named `dir` in messages) that holds nothing
// but hidden entries or already holds a catalog: a regular "tools.json" at
// its top and one of the two metadata files ("schemas/full/metadata.json",
// "schemas/decomposed/metadata.json"), or, for a catalog of no tools,
// "tools.json" with nothing beside it but "schemas". Any other directory is
// refused with a ValueError naming it: a mistyped path must not cost its
// owner their files. An index with no files (what a value that is not an
// index converts to) is refused too over a directory that holds anything
// but hidden entries: it would empty it.
Status check_prunable(int root, const std::string& dir, bool index_empty);

}  // namespace velthorn
