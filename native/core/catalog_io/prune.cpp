#include "core/catalog_io/prune.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "core/catalog_io/atomic_file.hpp"
#include "core/catalog_io/dir_chain.hpp"
#include "core/catalog_io/directory_entries.hpp"
#include "core/catalog_io/fd.hpp"
#include "core/catalog_io/file_names.hpp"
#include "core/catalog_io/os_failure.hpp"
#include "core/json/nesting_budget.hpp"

namespace velthorn {

namespace {

enum class Kind { File, Directory, Other };

// Classifies without following a link, except to see whether a link
// points at a regular file.
Result<Kind> entry_kind(int dir, const char* name, unsigned char d_type) {
  if (!resolve_entry_type(dir, name, d_type)) return os_failure(errno);
  if (d_type == DT_REG) return Kind::File;
  if (d_type == DT_DIR) return Kind::Directory;
  if (d_type == DT_LNK) {
    struct stat target;
    if (::fstatat(dir, name, &target, 0) == 0 && S_ISREG(target.st_mode)) return Kind::File;
  }
  return Kind::Other;
}

// Calls visit(dir, name, d_type) for every entry of the directory open as
// `dir_fd` (taken over) but "." and "..", stopping at the first failure;
// fails when the directory cannot be listed or an entry read.
template <class Visit>
Status for_each_entry(int dir_fd, Visit&& visit) {
  const Fd dir(dir_fd);
  std::vector<char> buffer;
  DirectoryEntries entries(dir.get(), buffer);
  std::string_view name;
  unsigned char d_type;
  while (entries.next(name, d_type)) {
    // The name ends with a NUL in the listing.
    Status st = visit(dir.get(), name.data(), d_type);
    if (!st) return st;
  }
  return entries.error() != 0 ? os_failure(entries.error()) : ok_status();
}

// Walks the directory open as `dir_fd` (taken over) and everything below
// it without recording anything, entering real directories only; fails as
// the collection does when a directory cannot be listed or an entry read.
// Each directory level below the output directory takes a level of this
// walk: a tree nested deeper than the rest of the thread's stack can hold
// fails the pruning (the directory open as `dir_fd` is closed).
Status check_room(int dir_fd) {
  if (nesting_budget() > 0) return ok_status();
  ::close(dir_fd);
  return os_error("directory tree too deep to prune");
}

Status list_only(int dir_fd) {
  if (Status room = check_room(dir_fd); !room) return room;
  return for_each_entry(dir_fd, [](int dir, const char* name, unsigned char d_type) -> Status {
    Result<Kind> kind = entry_kind(dir, name, d_type);
    if (!kind) return kind.failure();
    if (*kind != Kind::Directory) return ok_status();
    int sub = open_subdir(dir, name, false);
    if (sub < 0) return os_failure(-sub);
    return list_only(sub);
  });
}

struct Collector {
  const std::unordered_set<std::string_view>& keep;
  const PruneRules& rules;
  PruneListing& out;
  std::string scratch;  // reused for the relative path of each file

  // Lists the directory open as `dir_fd` (taken over), node `self`;
  // `in_tree`: it lies in a tree the catalog writes, `in_hidden`: below a
  // hidden directory there.
  Status collect(int dir_fd, size_t self, bool in_tree, bool in_hidden) {
    if (Status room = check_room(dir_fd); !room) return room;
    const std::string prefix = self == 0 ? std::string() : out.dirs[self].rel + "/";
    return for_each_entry(dir_fd, [&](int dir, const char* name, unsigned char d_type) -> Status {
      Result<Kind> kind = entry_kind(dir, name, d_type);
      if (!kind) return kind.failure();
      const bool hidden = name[0] == '.';
      if (*kind == Kind::Directory) {
        int sub = open_subdir(dir, name, false);
        if (sub < 0) return os_failure(-sub);
        const bool sub_in_tree = self == 0 ? rules.is_tree(name) : in_tree;
        if (hidden && !sub_in_tree) {
          // The user's: listed only, nothing inside stays or goes, but a
          // directory that cannot be listed fails the pruning like any
          // other.
          out.dirs[self].keeps_entry = true;
          return list_only(sub);
        }
        out.dirs.push_back({prefix + name, self, out.dirs[self].depth + 1});
        return collect(sub, out.dirs.size() - 1, sub_in_tree, in_hidden || hidden);
      }
      if (*kind == Kind::File) {
        // A temporary file of a write that never finished: this write
        // holds the catalog's lock, so no other write is using it.
        bool stale_temp = is_writer_temp_name(name);
        bool catalogs = !hidden && !in_hidden;
        if (in_tree && rules.has_catalog_extension(name)) catalogs = true;
        scratch.assign(prefix).append(name);
        if (stale_temp || (catalogs && !keep.count(scratch))) {
          out.stale.push_back({self, name});
          return ok_status();
        }
      }
      out.dirs[self].keeps_entry = true;
      return ok_status();
    });
  }
};

// Ends with "." and `ext` (ASCII letters in any case), as loading matches
// extensions; ".json" alone counts (a property named "").
bool ends_with_extension(std::string_view name, std::string_view ext) {
  if (ext.empty() || name.size() < ext.size() + 1 || name[name.size() - ext.size() - 1] != '.') return false;
  return ascii_iequal(name.substr(name.size() - ext.size()), ext);
}

}  // namespace

PruneRules PruneRules::from(const PathConfig& paths) {
  PruneRules rules;
  rules.trees.emplace_back(kSchemasTree);
  std::string_view prefix = paths.decomposed_prefix;
  while (prefix.starts_with("./")) prefix.remove_prefix(2);
  std::string_view top = prefix.substr(0, prefix.find('/'));
  if (!top.empty() && top != "." && top != ".." && top != kSchemasTree) rules.trees.emplace_back(top);
  rules.json_ext = bare_extension(paths.json_ext);
  rules.md_ext = bare_extension(paths.md_ext);
  return rules;
}

bool PruneRules::is_tree(std::string_view top_name) const {
  for (const std::string& tree : trees)
    if (tree == top_name) return true;
  return false;
}

bool PruneRules::has_catalog_extension(std::string_view name) const {
  return ends_with_extension(name, json_ext) || ends_with_extension(name, md_ext);
}

Result<PruneListing> collect_paths(int root, const std::unordered_set<std::string_view>& keep,
                                   const PruneRules& rules) {
  PruneListing listing;
  listing.dirs.push_back({});
  int fd = ::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  Collector collector{keep, rules, listing, {}};
  Status st = collector.collect(fd, 0, false, false);
  if (!st) return st.failure();
  return listing;
}

Status prune_catalog_dir(int root, const std::unordered_set<std::string_view>& keep, const PruneRules& rules) {
  Result<PruneListing> collected = collect_paths(root, keep, rules);
  if (!collected) return collected.failure();
  std::vector<PruneListing::Dir>& dirs = collected->dirs;

  // A directory goes when nothing in it stays once the stale files are
  // gone. Subdirectories come after their parent, so walking backwards
  // settles each directory before its parent.
  std::vector<size_t> emptied;
  for (size_t i = dirs.size(); i-- > 1;) {
    if (dirs[i].keeps_entry) dirs[dirs[i].parent].keeps_entry = true;
    else emptied.push_back(i);
  }

  // Files first, in the order they were listed.
  DirChain chain(root);
  for (const PruneListing::StaleFile& file : collected->stale) {
    int dir = chain.enter(dirs[file.dir].rel, false);
    const std::string rel = file.dir == 0 ? file.name : dirs[file.dir].rel + "/" + file.name;
    if (dir < 0) return os_failure(-dir, rel);
    if (::unlinkat(dir, file.name.c_str(), 0) != 0) return os_failure(errno, rel);
  }

  // Then the emptied directories, deepest first (ties in listing order).
  std::reverse(emptied.begin(), emptied.end());
  std::stable_sort(emptied.begin(), emptied.end(), [&](size_t a, size_t b) { return dirs[a].depth > dirs[b].depth; });
  for (size_t i : emptied) {
    const PruneListing::Dir& d = dirs[i];
    int parent = chain.enter(dirs[d.parent].rel, false);
    if (parent >= 0) ::unlinkat(parent, d.rel.substr(d.rel.rfind('/') + 1).c_str(), AT_REMOVEDIR);
  }
  return ok_status();
}

}  // namespace velthorn
