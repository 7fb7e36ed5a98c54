#include "core/catalog_io/write_checks.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string_view>
#include <unordered_set>

#include "core/catalog_io/fd.hpp"
#include "core/catalog_io/os_failure.hpp"

namespace velthorn {

namespace {

// Calls visit(prefix) for each directory on the way to `dir`, outermost
// first ("a", "a/b" for "a/b").
template <class Visit>
bool for_each_parent(std::string_view dir, Visit&& visit) {
  for (size_t end = 0; end < dir.size();) {
    end = dir.find('/', end + 1);
    if (end == std::string_view::npos) end = dir.size();
    if (!visit(dir.substr(0, end))) return false;
  }
  return true;
}

bool exists(int root, const char* name) {
  struct stat st;
  return ::fstatat(root, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

Status check_key_conflicts(const std::vector<PlannedFile>& files) {
  std::unordered_set<std::string_view> dirs;
  for (const PlannedFile& f : files)
    for_each_parent(f.path.dir(), [&](std::string_view prefix) {
      dirs.insert(prefix);
      return true;
    });
  for (const PlannedFile& f : files)
    if (dirs.count(f.path.rel)) return os_failure(ENOTDIR, *f.key);
  return ok_status();
}

Status check_existing_paths(int root, const std::vector<PlannedFile>& files) {
  std::unordered_set<std::string_view> seen;
  std::string_view last;     // the directory of the previous file ("" is the root)
  bool last_exists = true;   // whether it exists already
  for (const PlannedFile& f : files) {
    std::string_view dir = f.path.dir();
    if (dir != last) {
      last = dir;
      // Each directory on the way is looked at once, parents first.
      Status found = ok_status();
      last_exists = for_each_parent(dir, [&](std::string_view prefix) {
        if (!seen.insert(prefix).second) return true;
        struct stat st;
        if (::fstatat(root, std::string(prefix).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;  // made later
        if (S_ISLNK(st.st_mode)) found = value_error("unsafe catalog file path: " + *f.key);
        else if (!S_ISDIR(st.st_mode)) found = os_failure(ENOTDIR, *f.key);
        return found.ok();
      });
      if (!found) return found;
    }
    if (!last_exists) continue;
    struct stat st;
    if (::fstatat(root, f.path.rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
      return os_failure(EISDIR, *f.key);
  }
  return ok_status();
}

Status check_prunable(const std::string& dir) {
  Fd root(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return ok_status();  // missing (made by the write) or not a directory (the write fails)
  if (exists(root.get(), "tools.json") || exists(root.get(), "schemas")) return ok_status();
  DIR* listing = ::fdopendir(root.release());
  if (!listing) return os_failure(errno, dir);
  bool foreign = false;
  while (struct dirent* e = ::readdir(listing)) {
    if (e->d_name[0] != '.') {
      foreign = true;
      break;
    }
  }
  ::closedir(listing);
  if (foreign) return value_error("refusing to prune a directory that holds no catalog: " + dir);
  return ok_status();
}

}  // namespace velthorn
