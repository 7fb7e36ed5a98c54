// The output directory of a catalog write, opened once: every check, write
// and deletion of the write goes through the one descriptor, so replacing
// the directory's path meanwhile (by a symbolic link to somewhere else)
// cannot redirect any of them.
#pragma once

#include <string>

#include "core/catalog_io/fd.hpp"
#include "core/result.hpp"

namespace velthorn {

// Opens `path` as a directory. Its parents are the caller's choice and may
// pass through symbolic links; its last component is never followed: a
// symbolic link there is refused with a ValueError naming the path. A
// missing directory gives an empty Fd, or, with `create`, is made (with its
// parents, mode 0777 before the umask) and opened. A path holding a NUL is
// refused with a ValueError before anything happens.
Result<Fd> open_output_dir(const std::string& path, bool create);

// Takes the exclusive write lock of the catalog open as `dir` (a lock on
// the directory itself, held until `dir` is closed, so nothing is left
// behind by a killed writer). A second writer is refused at once with an
// OSError naming `path`. On a file system without locks the write goes on
// unlocked.
Status lock_catalog_dir(int dir, const std::string& path);

}  // namespace velthorn
