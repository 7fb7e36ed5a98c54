// Directories below an output directory, opened one component at a time
// without following symbolic links, so that no path can lead out of it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/catalog_io/fd.hpp"

namespace velthorn {

// Opens the directory `name` inside `parent` (never through a symbolic
// link), creating it with mode 0777 (before the umask) when `create` is set
// and it is missing. Returns the descriptor, or -errno.
int open_subdir(int parent, const std::string& name, bool create);

// The directories along one path below a root, kept open so that the next
// path reuses the components it shares with the last one (files are
// visited in sorted order, so neighbours share their parents).
class DirChain {
 public:
  explicit DirChain(int root) : root_(root) {}
  // The descriptor of root/dir for a "/"-separated `dir` ("" is the root
  // itself), or -errno.
  int enter(std::string_view dir, bool create);

 private:
  int root_;
  std::string current_;  // the directory entered last, for the common case of the same again
  std::vector<std::string> names_;
  std::vector<Fd> fds_;
};

}  // namespace velthorn
