// Removing what an earlier build left in an output directory.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/result.hpp"
#include "core/settings/path_config.hpp"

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

// Which names below an output directory are the catalog's. Hidden names
// (starting with ".") are the user's (".git", ".keep", ".cache" and all
// inside them), except inside the trees the catalog writes ("schemas" and
// the top of the decomposed prefix): there a tool, property or enum value
// may begin with ".", so hidden directories are entered and a hidden file
// with the catalog's JSON or Markdown extension is a catalog file like any
// other. The writer's own temporary files are stale wherever they are.
struct PruneRules {
  std::vector<std::string> trees;  // top-level directory names
  std::string json_ext, md_ext;    // as configured, one leading "." dropped

  static PruneRules from(const PathConfig& paths);
  bool is_tree(std::string_view top_name) const;
  bool has_catalog_extension(std::string_view name) const;
};

// Lists everything below the open directory `root`, entering real
// directories only: a symbolic link is never followed, and one to a
// regular file counts as a file (deleting it removes only the link). What
// the rules make the user's is kept, and nothing inside a hidden directory
// of the user's is recorded, since it is never touched; such directories
// are still listed, so that every directory that cannot be listed fails the
// collection with the system's text. A catalog file is stale unless its
// relative path is in `keep`.
Result<PruneListing> collect_paths(int root, const std::unordered_set<std::string_view>& keep,
                                   const PruneRules& rules);

// Deletes every stale file below `root`, then removes the directories left
// empty, deepest first; `root` itself stays. The first failure to delete a
// file stops the pruning; a directory that cannot be removed just stays.
Status prune_catalog_dir(int root, const std::unordered_set<std::string_view>& keep, const PruneRules& rules);

}  // namespace velthorn
