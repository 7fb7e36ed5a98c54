#include "core/catalog_io/generation.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <unordered_set>

#include "core/catalog_io/atomic_file.hpp"
#include "core/catalog_io/dir_chain.hpp"
#include "core/catalog_io/directory_entries.hpp"
#include "core/catalog_io/fd.hpp"
#include "core/catalog_io/file_names.hpp"
#include "core/catalog_io/os_failure.hpp"
#include "core/json/nesting_budget.hpp"

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace velthorn {

namespace {

std::string staging_name() {
  static std::atomic<unsigned long long> counter{0};
  return ".vt-gen-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

// The names in the directory open as `dir` (not "." or "..") for which
// `wanted(name)` holds.
template <class Wanted>
Result<std::vector<std::string>> entry_names(int dir, Wanted&& wanted) {
  std::vector<std::string> names;
  std::vector<char> buffer;
  DirectoryEntries entries(dir, buffer);
  std::string_view name;
  unsigned char type;
  while (entries.next(name, type))
    if (wanted(name)) names.emplace_back(name);
  if (entries.error()) return os_failure(entries.error());
  return names;
}

int exchange(int dir_a, const char* a, int dir_b, const char* b) {
  return static_cast<int>(::syscall(SYS_renameat2, dir_a, a, dir_b, b, RENAME_EXCHANGE));
}

// Removes `name` in `parent` and, for a directory, everything below it,
// never through a symbolic link; a name already gone counts as removed.
Status remove_tree(int parent, const std::string& name) {
  if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return ok_status();
  if (errno != EISDIR && errno != EPERM) return os_failure(errno, name);
  if (nesting_budget() <= 0) return os_error("directory tree too deep to remove: " + name);
  int sub = open_subdir(parent, name, false);
  if (sub < 0) return os_failure(-sub, name);
  {
    const Fd dir(sub);
    Result<std::vector<std::string>> names = entry_names(dir.get(), [](std::string_view) { return true; });
    if (!names) return naming(names.failure(), name);
    for (const std::string& child : *names)
      if (Status st = remove_tree(dir.get(), child); !st) return st;
  }
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return os_failure(errno, name);
  return ok_status();
}

// Hard-links `name` from one directory to another, or, where the file
// system cannot, writes a copy of `text`.
Status carry_over(int from, int to, const char* name, const std::string* text) {
  if (::linkat(from, name, to, name, 0) == 0) return ok_status();
  if (!text) return os_failure(errno, name);
  return replace_file(to, name, *text);
}

// The old tree's entries that are not planned files: what goes (catalog
// files the index no longer names, temporary files of killed writes) and
// what stays (the user's hidden files), found by the prune rules.
struct OldTree {
  const std::unordered_set<std::string_view>& planned;
  const PruneRules& rules;
  std::vector<std::string> kept;  // relative paths of regular files to carry over
  bool stale = false;             // something goes
  bool foreign = false;           // something that cannot be carried over

  Status walk(int dir_fd, const std::string& rel, bool in_hidden) {
    const Fd dir(dir_fd);
    if (nesting_budget() <= 0) return os_error("directory tree too deep to write");
    std::vector<char> buffer;
    DirectoryEntries entries(dir.get(), buffer);
    std::string_view name;
    unsigned char type;
    std::vector<std::pair<std::string, bool>> subdirs;
    while (entries.next(name, type)) {
      if (!resolve_entry_type(dir.get(), name, type)) return os_failure(errno);
      const std::string path = rel + "/" + std::string(name);
      const bool hidden = name.starts_with('.');
      if (type == DT_DIR) {
        subdirs.emplace_back(std::string(name), in_hidden || hidden);
        continue;
      }
      const bool catalogs = is_writer_temp_name(name) || (!hidden && !in_hidden) || rules.has_catalog_extension(name);
      if (planned.count(path) && type == DT_REG) continue;
      if (catalogs) stale = true;
      else if (type == DT_REG) kept.push_back(path);
      else foreign = true;
    }
    if (entries.error()) return os_failure(entries.error());
    for (const auto& [sub, hidden] : subdirs) {
      int fd = open_subdir(dir.get(), sub, false);
      if (fd < 0) return os_failure(-fd);
      if (Status st = walk(fd, rel + "/" + sub, hidden); !st) return st;
    }
    return ok_status();
  }
};

std::string_view parent_of(std::string_view rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
}

}  // namespace

Status remove_stale_staging(int root) {
  // Listed through a descriptor of its own: `root` stays unread.
  const Fd dir(::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return os_failure(errno);
  Result<std::vector<std::string>> stale = entry_names(dir.get(), is_staging_name);
  if (!stale) return stale.failure();
  for (const std::string& name : *stale)
    if (Status st = remove_tree(root, name); !st) return st;
  return ok_status();
}

Result<Switched> replace_schemas_tree(int root, const std::vector<PlannedFile>& files, const PruneRules& rules) {
  const std::string tree(kSchemasTree);
  std::unordered_set<std::string_view> planned;
  for (const PlannedFile& f : files) planned.insert(f.path.rel);

  // What is there now, and whether anything differs.
  bool changed = false;
  OldTree old{planned, rules, {}, false, false};
  const int old_fd = open_subdir(root, tree, false);
  if (old_fd >= 0) {
    if (Status st = old.walk(old_fd, tree, false); !st) return st.failure();
  } else if (old_fd == -ELOOP || old_fd == -ENOTDIR) {
    return Switched::NotPossible;  // a link or a file of the user's holds the name
  } else if (old_fd != -ENOENT) {
    return os_failure(-old_fd, tree);
  }
  if (old.foreign) return Switched::NotPossible;
  DirChain old_dirs(root);
  std::vector<bool> same(files.size(), false);
  for (size_t i = 0; i < files.size(); ++i) {
    const PlannedFile& f = files[i];
    int dir = old_fd >= 0 ? old_dirs.enter(f.path.dir(), false) : -ENOENT;
    same[i] = dir >= 0 && file_has_text(dir, f.path.name_c_str(), *f.text);
    changed = changed || !same[i];
  }
  if (!changed && !old.stale) return Switched::Nothing;

  // The new tree, in a staging directory of its own.
  const std::string staging = staging_name();
  if (::mkdirat(root, staging.c_str(), 0777) != 0) return os_failure(errno, staging);
  int stage_fd = open_subdir(root, staging, false);
  if (stage_fd < 0) {
    ::unlinkat(root, staging.c_str(), AT_REMOVEDIR);
    return os_failure(-stage_fd, staging);
  }
  const Fd stage(stage_fd);
  auto abandon = [&](Failure failure) -> Result<Switched> {
    (void)remove_tree(root, staging);
    return failure;
  };
  if (::mkdirat(stage.get(), tree.c_str(), 0777) != 0) return abandon(os_failure(errno, tree));
  DirChain new_dirs(stage.get());
  for (size_t i = 0; i < files.size(); ++i) {
    const PlannedFile& f = files[i];
    int to = new_dirs.enter(f.path.dir(), true);
    if (to < 0) return abandon(os_failure(-to, *f.key));
    Status st = same[i] ? carry_over(old_dirs.enter(f.path.dir(), false), to, f.path.name_c_str(), f.text)
                        : replace_file(to, f.path.name_c_str(), *f.text);
    if (!st) return abandon(st.failure());
  }
  for (const std::string& rel : old.kept) {
    const std::string_view dir = parent_of(rel);
    const std::string name(rel.substr(dir.size() + 1));
    int to = new_dirs.enter(dir, true);
    int from = to < 0 ? to : old_dirs.enter(dir, false);
    if (from < 0) return abandon(os_failure(-from, rel));
    if (Status st = carry_over(from, to, name.c_str(), nullptr); !st) return abandon(st.failure());
  }

  // The switch: one exchange of the two names (or one rename, for a
  // catalog that had no tree yet).
  const std::string staged = staging + "/" + tree;
  const int moved = old_fd >= 0 ? exchange(root, staged.c_str(), root, tree.c_str())
                                : ::renameat(root, staged.c_str(), root, tree.c_str());
  if (moved != 0) {
    const int err = errno;
    (void)remove_tree(root, staging);
    if (err == EINVAL || err == ENOSYS || err == ENOTSUP) return Switched::NotPossible;
    return os_failure(err, tree);
  }
  // The old tree is now the staged one: it goes with the staging directory.
  if (Status st = remove_tree(root, staging); !st) return st.failure();
  return Switched::Whole;
}

}  // namespace velthorn
