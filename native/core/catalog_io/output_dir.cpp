/*
 * Opens a catalog output directory as one descriptor and locks it. The parents are opened by path
 * and may pass through symbolic links, while the last component is opened relative to its parent's
 * descriptor with O_NOFOLLOW. With `create`, missing parents are made by create_dir_all and the
 * last component by mkdirat. lock_catalog_dir then takes a non-blocking exclusive flock on the
 * descriptor that open_output_dir returned.
 */
#include "core/catalog_io/output_dir.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "core/catalog_io/os_failure.hpp"

namespace velthorn {

namespace {

// stat follows symbolic links, so a link to a directory counts as a directory here.
bool is_directory(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p with mode 0777 before the umask.
Status create_dir_all(const std::string& path) {
  // An empty path counts as already made.
  if (path.empty() || ::mkdir(path.c_str(), 0777) == 0) return ok_status();
  int err = errno;
  if (err == EEXIST) return is_directory(path.c_str()) ? ok_status() : os_failure(err);
  if (err != ENOENT) return os_failure(err);
  // Trailing slashes are skipped before looking for the parent: for "a/b/", end is 2, slash is 1
  // and the parent is "a".
  size_t end = path.find_last_not_of('/');
  size_t slash = end == std::string::npos ? std::string::npos : path.rfind('/', end);
  // A single relative name missing with ENOENT has no parent left to make, so the error stands.
  if (slash == std::string::npos) return os_failure(err);
  std::string parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  if (!parent.empty() && parent != "/") {
    Status st = create_dir_all(parent);
    if (!st) return st;
  }
  // EEXIST with a directory in place means another process made it after the first mkdir, which
  // still counts as success.
  if (::mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && is_directory(path.c_str()))) return ok_status();
  return os_failure(errno);
}


}  // namespace

Result<Fd> open_output_dir(const std::string& path, bool create) {
  if (path.find('\0') != std::string::npos) return value_error("catalog output directory holds a NUL character");
  // "a/b/" names "b" in "a"; "/" names the root itself.
  size_t end = path.find_last_not_of('/');
  // A path made only of slashes names the root.
  if (end == std::string::npos) return Fd(::open("/", kDirFlags));
  const std::string trimmed = path.substr(0, end + 1);
  const size_t slash = trimmed.rfind('/');
  const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  // The parent keeps its trailing slash: "a/b/" gives name "b" and parent "a/".
  const std::string parent = slash == std::string::npos ? std::string() : trimmed.substr(0, slash + 1);
  Fd parent_fd;
  if (!parent.empty()) {
    parent_fd = Fd(::open(parent.c_str(), kDirFlags));
    if (!parent_fd && errno == ENOENT && create) {
      Status made = create_dir_all(parent);
      if (!made) return made.failure();
      parent_fd = Fd(::open(parent.c_str(), kDirFlags));
    }
    if (!parent_fd) {
      // A missing parent without `create` gives an empty Fd, meaning the directory does not exist.
      if (errno == ENOENT) return Fd();
      return os_failure(errno);
    }
  }
  const int at = parent.empty() ? AT_FDCWD : parent_fd.get();
  // There are at most two passes: after mkdirat the loop opens the name again, and a second ENOENT
  // is returned as an error.
  for (int attempt = 0;; ++attempt) {
    Fd dir(::openat(at, name.c_str(), kDirFlags | O_NOFOLLOW));
    if (dir) return dir;
    const int err = errno;
    struct stat st;
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) return value_error("catalog output directory is a symbolic link: " + path);
      // Something that is not a directory holds the name.
      return os_failure(err == ENOTDIR ? EEXIST : err);
    }
    if (errno != ENOENT || attempt > 0) return os_failure(err);
    if (!create) return Fd();
    // EEXIST here means a racing creator made the name; the next pass opens or classifies it.
    if (::mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST) return os_failure(errno);
  }
}

Status lock_catalog_dir(int dir, const std::string& path) {
  while (::flock(dir, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return os_error("another write to this catalog is in progress: " + path);
    break;  // no locks here (ENOLCK, EINVAL): unlocked, as before locks
  }
  return ok_status();
}

}  // namespace velthorn
