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
  if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return -errno;
  fd = ::openat(parent, name.c_str(), kFlags);
  return fd >= 0 ? fd : -errno;
}

int DirChain::enter(const std::vector<std::string>& dirs, bool create) {
  size_t keep = 0;
  while (keep < names_.size() && keep < dirs.size() && names_[keep] == dirs[keep]) ++keep;
  names_.resize(keep);
  fds_.resize(keep);
  for (size_t i = keep; i < dirs.size(); ++i) {
    int parent = i == 0 ? root_ : fds_.back().get();
    int fd = open_subdir(parent, dirs[i], create);
    if (fd < 0) return fd;
    names_.push_back(dirs[i]);
    fds_.emplace_back(fd);
  }
  return dirs.empty() ? root_ : fds_.back().get();
}

}  // namespace velthorn
