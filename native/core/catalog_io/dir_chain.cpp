/*
 * Opens directories one component at a time and never through a symbolic link. It keeps the
 * descriptors from the last path open, so enter reopens only the components after the prefix
 * shared with that path.
 */
#include "core/catalog_io/dir_chain.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace velthorn {

int open_subdir(int parent, const std::string& name, bool create) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(parent, name.c_str(), kFlags);
  if (fd >= 0) return fd;
  if (errno != ENOENT || !create) return -errno;
  // EEXIST is accepted because another process may create the directory between the failed open
  // and mkdirat; the second open then decides.
  if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return -errno;
  fd = ::openat(parent, name.c_str(), kFlags);
  return fd >= 0 ? fd : -errno;
}

int DirChain::enter(std::string_view dir, bool create) {
  if (dir == current_) return names_.empty() ? root_ : fds_.back().get();
  current_.clear();
  size_t level = 0;
  size_t start = 0;
  while (start < dir.size()) {
    size_t end = dir.find('/', start);
    if (end == std::string_view::npos) end = dir.size();
    std::string_view part = dir.substr(start, end - start);
    start = end + 1;
    // Example: with the chain at a/b and a new dir of a/c, "a" matches at level 0. Then "c"
    // differs at level 1, so "b" is dropped and only "c" is opened.
    if (level < names_.size() && names_[level] == part) {
      ++level;
      continue;
    }
    names_.resize(level);
    fds_.resize(level);
    int fd = open_subdir(level == 0 ? root_ : fds_.back().get(), std::string(part), create);
    if (fd < 0) {
      // Start afresh next time: an empty chain stands for the root, as
      // the empty current_ says.
      names_.clear();
      fds_.clear();
      return fd;
    }
    names_.emplace_back(part);
    fds_.emplace_back(fd);
    ++level;
  }
  names_.resize(level);
  fds_.resize(level);
  current_ = dir;
  return level == 0 ? root_ : fds_.back().get();
}

}  // namespace velthorn
