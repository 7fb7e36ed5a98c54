// Replacing a catalog's "schemas" tree as a whole: the new tree is built
// beside the old one in a hidden staging directory (files whose text is
// unchanged hard-linked, so they keep their inode and modification time),
// then switched with the old one in one atomic exchange of the two names.
// A reader that opens "schemas" gets the old tree or the new one, never a
// mixture; a write killed before the exchange leaves the old tree as it
// was, and only its staging directory, which the next write removes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/catalog_io/file_names.hpp"
#include "core/catalog_io/prune.hpp"
#include "core/catalog_io/write_checks.hpp"
#include "core/result.hpp"

namespace velthorn {

// Removes the staging directories of killed writes at the top of `root`
// (the caller holds the catalog's lock, so no live write owns one).
Status remove_stale_staging(int root);

// What replace_schemas_tree did.
enum class Switched {
  Nothing,      // the tree already held exactly what the write asks for
  Whole,        // the new tree is in place
  NotPossible,  // left untouched: the tree holds something that cannot be
                // carried over (a symbolic link, a FIFO of the user's), or
                // the file system cannot exchange two names; write file by
                // file instead
};

// Makes root/"schemas" hold exactly the planned files below it (`files`
// sorted by path) plus the user's files the prune rules keep, as a whole.
// On failure the old tree stays as it was.
Result<Switched> replace_schemas_tree(int root, const std::vector<PlannedFile>& files, const PruneRules& rules);

}  // namespace velthorn
