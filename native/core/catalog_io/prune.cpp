#include "core/catalog_io/prune.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/catalog_io/dir_chain.hpp"
#include "core/catalog_io/fd.hpp"
#include "core/catalog_io/os_failure.hpp"

namespace velthorn {

namespace {

using Kind = CollectedPath::Kind;

// Classifies without following a link, except to see whether a link
// points at a regular file.
Result<Kind> entry_kind(int dir, const char* name, unsigned char d_type) {
  if (d_type == DT_UNKNOWN) {
    struct stat st;
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return os_failure(errno);
    d_type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
  }
  if (d_type == DT_REG) return Kind::File;
  if (d_type == DT_DIR) return Kind::Directory;
  if (d_type == DT_LNK) {
    struct stat target;
    if (::fstatat(dir, name, &target, 0) == 0 && S_ISREG(target.st_mode)) return Kind::File;
  }
  return Kind::Other;
}

Status collect_into(int dir_fd, size_t self, std::vector<CollectedPath>& out) {
  DIR* dir = ::fdopendir(dir_fd);
  if (!dir) {
    int err = errno;
    ::close(dir_fd);
    return os_failure(err);
  }
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{dir};
  const std::string prefix = self == 0 ? std::string() : out[self].rel + "/";
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (!e) {
      if (errno != 0) return os_failure(errno);
      break;
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    Result<Kind> kind = entry_kind(::dirfd(dir), e->d_name, e->d_type);
    if (!kind) return kind.failure();
    CollectedPath path;
    path.rel = prefix + name;
    path.kind = *kind;
    path.parent = self;
    path.depth = out[self].depth + 1;
    path.hidden = out[self].hidden || name.front() == '.';
    out.push_back(std::move(path));
    size_t index = out.size() - 1;
    if (*kind != Kind::Directory || out[index].hidden) continue;
    int sub = open_subdir(::dirfd(dir), name, false);
    if (sub < 0) return os_failure(-sub);
    Status st = collect_into(sub, index, out);
    if (!st) return st;
  }
  return ok_status();
}

// The directory part of a relative path ("" at the top) and the name.
std::string_view dir_of(const std::string& rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string::npos ? std::string_view() : std::string_view(rel).substr(0, slash);
}

std::string base_name(const std::string& rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

}  // namespace

Result<std::vector<CollectedPath>> collect_paths(int root) {
  std::vector<CollectedPath> out;
  CollectedPath self;
  self.kind = Kind::Directory;
  self.depth = 0;
  out.push_back(self);
  int fd = ::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  Status st = collect_into(fd, 0, out);
  if (!st) return st.failure();
  return out;
}

Status prune_catalog_dir(int root, const std::unordered_set<std::string_view>& keep) {
  Result<std::vector<CollectedPath>> collected = collect_paths(root);
  if (!collected) return collected.failure();
  const std::vector<CollectedPath>& paths = *collected;

  // What goes: stale files, and directories whose every entry goes too.
  // Children come after their parent, so walking backwards sees each
  // directory's entries before the directory; an entry that stays marks
  // its parent as staying.
  std::vector<bool> goes(paths.size(), false);
  std::vector<bool> keeps_content(paths.size(), false);
  for (size_t i = paths.size(); i-- > 1;) {
    const CollectedPath& p = paths[i];
    if (p.kind == Kind::File) goes[i] = !p.hidden && !keep.count(p.rel);
    else if (p.kind == Kind::Directory) goes[i] = !p.hidden && !keeps_content[i];
    if (!goes[i]) keeps_content[p.parent] = true;
  }

  // Files first, in the order they were listed.
  DirChain chain(root);
  for (size_t i = 1; i < paths.size(); ++i) {
    if (!goes[i] || paths[i].kind != Kind::File) continue;
    int dir = chain.enter(dir_of(paths[i].rel), false);
    if (dir < 0) return os_failure(-dir);
    if (::unlinkat(dir, base_name(paths[i].rel).c_str(), 0) != 0) return os_failure(errno);
  }

  // Then the emptied directories, deepest first (ties in listing order).
  std::vector<size_t> dirs_to_remove;
  for (size_t i = 1; i < paths.size(); ++i)
    if (goes[i] && paths[i].kind == Kind::Directory) dirs_to_remove.push_back(i);
  std::stable_sort(dirs_to_remove.begin(), dirs_to_remove.end(),
                   [&](size_t a, size_t b) { return paths[a].depth > paths[b].depth; });
  for (size_t i : dirs_to_remove) {
    int dir = chain.enter(dir_of(paths[i].rel), false);
    if (dir >= 0) ::unlinkat(dir, base_name(paths[i].rel).c_str(), AT_REMOVEDIR);
  }
  return ok_status();
}

}  // namespace velthorn
