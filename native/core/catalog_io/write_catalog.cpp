#include "core/catalog_io/write_catalog.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "core/catalog_io/atomic_file.hpp"
#include "core/catalog_io/catalog_paths.hpp"
#include "core/catalog_io/dir_chain.hpp"
#include "core/catalog_io/fd.hpp"
#include "core/catalog_io/generation.hpp"
#include "core/catalog_io/os_failure.hpp"
#include "core/catalog_io/output_dir.hpp"
#include "core/catalog_io/prune.hpp"
#include "core/catalog_io/write_checks.hpp"
#include "core/settings/path_config.hpp"

namespace velthorn {

namespace {

Result<std::vector<PlannedFile>> plan_files(const CatalogIndex& index) {
  std::vector<PlannedFile> files;
  files.reserve(index.files.size());
  for (const auto& [key, text] : index.files) {
    Result<CatalogPath> path = catalog_path(key);
    if (!path) return path.failure();
    files.push_back({std::move(*path), &key, &text.str()});
  }
  // In key order the files of one directory, and of its whole subtree,
  // come together, so each directory is opened once. "a//b" and "a/b" name
  // one file: the later key (in key order) wins.
  std::sort(files.begin(), files.end(), [](const PlannedFile& a, const PlannedFile& b) {
    if (int c = a.path.rel.compare(b.path.rel)) return c < 0;
    return *a.key < *b.key;
  });
  return files;
}

}  // namespace

namespace {

Status write_into(const CatalogIndex& index, const std::string& output_dir, bool prune, const PathConfig& paths) {
  // An empty path would mean the working directory, whatever the caller
  // meant; with pruning it would delete everything there.
  if (output_dir.empty()) return value_error("empty catalog output directory");
  const std::string& dir = output_dir;
  Result<std::vector<PlannedFile>> planned = plan_files(index);
  if (!planned) return planned.failure();
  Status checked = check_key_conflicts(*planned);
  if (!checked) return checked;

  // From here on the directory is only ever reached through `root`.
  Result<Fd> opened = open_output_dir(dir, false);
  if (!opened) return opened.failure();
  Fd root = std::move(opened).value();
  if (root) {
    checked = lock_catalog_dir(root.get(), dir);
    if (checked) checked = check_existing_paths(root.get(), *planned);
    if (checked && prune) checked = check_prunable(root.get(), dir, index.files.empty());
    if (!checked) return checked;
  } else {
    opened = open_output_dir(dir, true);
    if (!opened) return opened.failure();
    root = std::move(opened).value();
    // A new directory: nobody else's files to check, but another writer
    // may have made it at the same moment.
    if (Status locked = lock_catalog_dir(root.get(), dir); !locked) return locked;
  }
  const std::string schemas(kSchemasTree);
  if (::mkdirat(root.get(), schemas.c_str(), 0777) != 0) {
    int err = errno;
    struct stat st;
    if (err != EEXIST || ::fstatat(root.get(), schemas.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
      return os_failure(err);
  }

  // This write holds the lock: a staging directory left is a killed
  // write's.
  if (Status st = remove_stale_staging(root.get()); !st) return st;

  const PruneRules rules = PruneRules::from(paths);
  std::vector<PlannedFile> one_by_one = std::move(*planned);
  std::vector<PlannedFile> tree_files;
  if (prune && rules.trees.size() == 1) {
    // With pruning, the write replaces the schemas tree as a whole; only
    // the files at the top ("tools.json") are replaced one by one, after.
    std::vector<PlannedFile> top;
    for (PlannedFile& f : one_by_one)
      (f.path.dir().empty() ? top : tree_files).push_back(std::move(f));
    bool whole = true;
    for (const PlannedFile& f : tree_files) whole = whole && f.path.rel.starts_with(schemas + "/");
    for (const PlannedFile& f : top) whole = whole && f.path.rel != kSchemasTree;
    Result<Switched> switched = whole ? replace_schemas_tree(root.get(), tree_files, rules) : Switched::NotPossible;
    if (!switched) return switched.failure();
    if (*switched == Switched::NotPossible) {
      for (PlannedFile& f : tree_files) top.push_back(std::move(f));
      tree_files.clear();
    }
    one_by_one = std::move(top);
    std::stable_sort(one_by_one.begin(), one_by_one.end(),
              [](const PlannedFile& a, const PlannedFile& b) { return a.path.rel < b.path.rel; });
  }

  DirChain chain(root.get());
  for (const PlannedFile& f : one_by_one) {
    int parent = chain.enter(f.path.dir(), true);
    if (parent < 0) return os_failure(-parent, *f.key);
    if (!file_has_text(parent, f.path.name_c_str(), *f.text)) {
      Status st = replace_file(parent, f.path.name_c_str(), *f.text);
      if (!st) return naming(st, *f.key);
    }
  }

  if (!prune) return ok_status();
  std::unordered_set<std::string_view> desired;
  desired.reserve(one_by_one.size() + tree_files.size());
  for (const PlannedFile& f : one_by_one) desired.insert(f.path.rel);
  for (const PlannedFile& f : tree_files) desired.insert(f.path.rel);
  return prune_catalog_dir(root.get(), desired, rules);
}

}  // namespace

Status write_catalog_index(const CatalogIndex& index, const std::string& output_dir, bool prune,
                           const PathConfig& paths) {
  return naming(write_into(index, output_dir, prune, paths), output_dir);
}

Status write_catalog_index_resolved(const CatalogIndex& index, const std::optional<std::string>& output_dir,
                                    std::optional<bool> prune, const PathConfig& config) {
  return write_catalog_index(index, output_dir ? *output_dir : config.default_catalog_dir,
                             prune ? *prune : config.write_catalog_prune, config);
}

}  // namespace velthorn
