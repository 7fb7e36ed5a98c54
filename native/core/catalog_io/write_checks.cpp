#include "core/catalog_io/write_checks.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <unordered_set>

#include "core/catalog_io/fd.hpp"
#include "core/catalog_io/file_names.hpp"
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

bool is_regular(int root, const char* rel) {
  struct stat st;
  return ::fstatat(root, rel, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// Calls visit(name) for each entry of the directory `rel` below `root` but
// "." and ".."; fails when it cannot be listed.
template <class Visit>
Status list_names(int root, const char* rel, Visit&& visit) {
  int fd = ::openat(root, rel, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    int err = errno;
    ::close(fd);
    return os_failure(err);
  }
  while (struct dirent* e = ::readdir(listing)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") visit(name);
  }
  ::closedir(listing);
  return ok_status();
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

Status check_prunable(int root, const std::string& dir, bool index_empty) {
  // The names at the top that are not hidden, and whether all of them are
  // those of a catalog of no tools ("tools.json", an empty "schemas").
  bool visible = false, only_empty_catalog = true;
  Status listed = list_names(root, ".", [&](std::string_view name) {
    if (name.starts_with('.')) return;
    visible = true;
    if (name != "tools.json" && name != "schemas") only_empty_catalog = false;
  });
  if (!listed) {
    Failure failed = listed.failure();
    failed.message.append(": ").append(dir);
    return failed;
  }
  if (!visible) return ok_status();
  if (index_empty) return value_error("refusing to empty a catalog with an index that has no files: " + dir);
  if (only_empty_catalog) {
    struct stat st;
    const std::string schemas(kSchemasTree);
    if (::fstatat(root, schemas.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!S_ISDIR(st.st_mode) ||
          !list_names(root, schemas.c_str(), [&](std::string_view) { only_empty_catalog = false; }))
        only_empty_catalog = false;
    }
  }
  if (is_regular(root, "tools.json") &&
      (only_empty_catalog || is_regular(root, "schemas/full/metadata.json") ||
       is_regular(root, "schemas/decomposed/metadata.json")))
    return ok_status();
  return value_error("refusing to prune a directory that holds no catalog: " + dir);
}

}  // namespace velthorn
