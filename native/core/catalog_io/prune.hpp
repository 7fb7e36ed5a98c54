// Removing what an earlier build left in an output directory.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/result.hpp"

namespace velthorn {

// One entry found below the output directory, in the order the file system
// listed it (each directory's entries right after the directory itself).
struct CollectedPath {
  enum class Kind {
    File,       // a regular file, or a symbolic link to one (only the link is ever removed)
    Directory,  // a real directory, never a symbolic link to one
    Other,      // anything else: links to directories, dangling links, devices
  };
  std::string rel;      // "/"-separated path relative to the output directory
  Kind kind = Kind::Other;
  size_t parent = 0;    // index of the enclosing directory; 0 is the output directory
  size_t depth = 1;     // number of components of rel
  bool hidden = false;  // some component of rel starts with "."
};

// Lists everything below the open directory `root`, entering real
// directories only: a symbolic link is listed but never followed. Hidden
// directories are listed but not entered, since nothing inside them is ever
// touched. Entry 0 stands for `root` itself. A directory that cannot be
// listed fails the collection with the system's text.
Result<std::vector<CollectedPath>> collect_paths(int root);

// Deletes every regular file below `root` that is neither hidden nor in
// `keep` (relative paths), then removes the directories left empty, deepest
// first; `root` itself stays. The first failure to delete a file stops the
// pruning; a directory that cannot be removed just stays.
Status prune_catalog_dir(int root, const std::unordered_set<std::string_view>& keep);

}  // namespace velthorn
