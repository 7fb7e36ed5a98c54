// Removing what an earlier build left in an output directory.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/result.hpp"

namespace velthorn {

// What pruning found below an output directory, in the order the file
// system listed it (each directory's entries right after the directory).
struct PruneListing {
  struct Dir {
    std::string rel;          // "/"-separated path relative to the output directory
    size_t parent = 0;        // index of the enclosing directory; 0 is the output directory
    size_t depth = 0;         // number of components of rel
    bool keeps_entry = false; // holds something that stays
  };
  struct StaleFile {
    size_t dir;  // index into dirs
    std::string name;
  };
  std::vector<Dir> dirs;          // dirs[0] stands for the output directory itself
  std::vector<StaleFile> stale;   // files to delete, in listing order
};

// Lists everything below the open directory `root`, entering real
// directories only: a symbolic link is never followed, and one to a
// regular file counts as a file (deleting it removes only the link).
// Hidden entries (names starting with ".") are kept, and nothing inside a
// hidden directory is recorded, since it is never touched; hidden
// directories are still listed, so that every directory that cannot be
// listed fails the collection with the system's text. A regular file is
// stale unless its relative path is in `keep`.
Result<PruneListing> collect_paths(int root, const std::unordered_set<std::string_view>& keep);

// Deletes every stale file below `root`, then removes the directories left
// empty, deepest first; `root` itself stays. The first failure to delete a
// file stops the pruning; a directory that cannot be removed just stays.
Status prune_catalog_dir(int root, const std::unordered_set<std::string_view>& keep);

}  // namespace velthorn
