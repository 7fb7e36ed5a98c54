#include "core/retrieval/catalog_load.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/catalog_io/directory_entries.hpp"
#include "core/catalog_io/fd.hpp"
#include "core/catalog_io/file_names.hpp"
#include "core/catalog_io/os_failure.hpp"
#include "core/json/nesting_budget.hpp"
#include "core/keys/keys.hpp"
#include "core/retrieval/chunk_reading.hpp"
#include "core/retrieval/stderr_line.hpp"
#include "core/retrieval/utf8_text.hpp"

namespace velthorn {

namespace {

enum class FileKind : uint8_t { Regular, Other };

struct ListedFile {
  std::string path;
  size_t name_at;  // where the file name starts in path
  FileKind kind;
};

std::string join(const std::string& dir, std::string_view name) {
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  path += dir;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

// A directory waiting on the stack keeps its parent open, so each level with
// a sibling still to walk holds one descriptor: below this many levels,
// directories are opened again from the root one component at a time
// instead, and however deep a tree goes, the walk holds no more descriptors
// than this.
constexpr size_t kHeldLevels = 16;

// Opens the directory `rel` ("/"-separated names) below `root`, never
// through a symbolic link; -1 with errno set on failure.
int open_below(int root, std::string_view rel) {
  Fd current;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    const std::string name(rel.substr(start, end - start));
    Fd next(::openat(current ? current.get() : root, name.c_str(), kDirFlags | O_NOFOLLOW));
    if (!next) return -1;
    current = std::move(next);
    start = end + 1;
  }
  return current.release();
}

// Lists every non-directory below `root`, directories taken from a stack
// (the most recently found first), entries in the order the system returns
// them; `listed(dir, files)` receives each directory, open, with its files
// as soon as it is listed, and returns false to end the walk there.
// Symbolic links below the root are not followed, neither to directories
// nor to files, so the walk never leaves the catalog directory (a link to
// "/" cannot make it walk the whole file system, nor a link to a secret
// make it a chunk); the root itself is the caller's choice and may be one.
template <class Listed>
Status walk(const std::string& root, Listed listed) {
  struct Found {
    std::shared_ptr<const WalkedDir> parent;  // none: opened again from the root
    std::string path;
    size_t name_at;  // where its name starts in path
    size_t depth;    // levels below the root
  };
  const Fd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd) return os_failure(errno);
  const size_t rel_at = root.size() + (root.back() == '/' ? 0 : 1);  // where a path below the root starts
  std::vector<Found> stack;
  stack.push_back(Found{nullptr, root, 0, 0});
  std::vector<char> listing_buffer;
  std::vector<ListedFile> files;
  while (!stack.empty()) {
    Found found = std::move(stack.back());
    stack.pop_back();
    Fd fd(found.depth == 0 ? ::openat(root_fd.get(), ".", kDirFlags)
          : found.parent   ? ::openat(found.parent->fd.get(), found.path.c_str() + found.name_at, kDirFlags | O_NOFOLLOW)
                           : open_below(root_fd.get(), std::string_view(found.path).substr(rel_at)));
    if (!fd) return os_failure(errno);
    auto dir = std::make_shared<const WalkedDir>(WalkedDir{std::move(found.path), std::move(fd)});
    DirectoryEntries entries(dir->fd.get(), listing_buffer);
    files.clear();
    std::string_view name;
    unsigned char type;
    while (entries.next(name, type)) {
      if (!resolve_entry_type(dir->fd.get(), name, type)) continue;  // gone meanwhile
      if (type == DT_LNK) continue;
      // A write's new tree, not yet (or no longer) the catalog's.
      if (found.depth == 0 && is_staging_name(name)) continue;
      std::string path = join(dir->path, name);
      const size_t name_at = path.size() - name.size();
      if (type == DT_DIR)
        stack.push_back(Found{found.depth < kHeldLevels ? dir : nullptr, std::move(path), name_at, found.depth + 1});
      else
        files.push_back(ListedFile{std::move(path), name_at, type == DT_REG ? FileKind::Regular : FileKind::Other});
    }
    if (entries.error()) return os_failure(entries.error());
    if (!listed(dir, files)) break;
  }
  return ok_status();
}

// The text after the name's last "." ("" when the name has none past its
// first character, or when that text is not UTF-8).
std::string_view name_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string_view ext = name.substr(dot + 1);
  return is_valid_utf8(ext) ? ext : std::string_view();
}

// The files of one listed directory that become entries, in listing order.
std::vector<ChunkFile> chunk_files(const std::shared_ptr<const WalkedDir>& dir, std::vector<ListedFile>& listed,
                                   const PathConfig& paths) {
  const std::string_view md_ext = bare_extension(paths.md_ext);
  const std::string_view json_ext = bare_extension(paths.json_ext);
  std::vector<ChunkFile> out;
  for (ListedFile& file : listed) {
    if (file.kind != FileKind::Regular) continue;
    std::string text_path = utf8_lossy(file.path);
    std::optional<std::string> decomposed = to_decomposed_key(text_path);
    std::optional<std::string> skills = decomposed ? std::nullopt : to_skills_decomposed_key(text_path);
    if (!decomposed && !skills) continue;

    std::string_view os_name = std::string_view(file.path).substr(file.name_at);
    std::string_view ext = name_extension(os_name);
    bool markdown = false;
    if (ascii_iequal(ext, md_ext)) {
      std::string name = utf8_lossy(os_name);
      markdown = decomposed || (name != "page_index.json" && name != "chunk_index.json");
    }
    if (!markdown && (!decomposed || !ascii_iequal(ext, json_ext))) continue;
    out.push_back(ChunkFile{dir, std::move(file.path), file.name_at, std::move(text_path), std::move(decomposed),
                            markdown, {}, {}});
  }
  return out;
}

// The load's snapshot check: the identity of root/"schemas", the tree a
// write replaces as a whole, or none when there is no such directory. The
// inode alone is not enough: a tree replaced twice during one load may come
// back under the inode number of the tree the load began with, freed by
// the first write; its change time tells the two apart.
using TreeIdentity = std::tuple<dev_t, ino_t, time_t, long>;

std::optional<TreeIdentity> tree_identity(const std::string& root) {
  struct stat st;
  if (::lstat(join(root, kSchemasTree).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return TreeIdentity{st.st_dev, st.st_ino, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

// A write switches at most once per load attempt in practice; a catalog
// rewritten this many times during one load is given up on.
constexpr int kLoadAttempts = 8;

// One walk and read of the catalog; `stopped` tells whether the receiver
// ended it.
Status load_once(const std::string& root, const PathConfig& paths, const EntryReceiver& receive, size_t& received,
                 bool& stopped) {
  // Files are read (on several threads for large catalogs) while the walk
  // goes on, and their entries passed on in walk order as soon as they are
  // ready; a failure of the walk ends the load first, then the first JSON
  // chunk in walk order that cannot be loaded.
  // Chunks are parsed on reader threads, which cap their depth by their own
  // stack and by this thread's (where they are received), and each entry
  // is freed by the thread that read it.
  std::vector<LoadedEntry> run;
  const ReadFiles pass_on = [&](std::span<ChunkFile* const> files) {
    run.clear();
    for (ChunkFile* chunk : files)
      if (!chunk->failure) run.push_back(LoadedEntry{&*chunk->entry, chunk->markdown});
    received += run.size();
    return run.empty() || receive(run);
  };
  const Failure ended = internal_error("the catalog load was ended by its receiver");
  ChunkReaders readers(nesting_budget(), paths);
  bool going = true;
  Status walked = walk(root, [&](const std::shared_ptr<const WalkedDir>& dir, std::vector<ListedFile>& files) {
    readers.add(chunk_files(dir, files, paths));
    going = going && readers.keep_up(pass_on);
    return going;
  });
  stopped = !going;
  if (!going) return ended;
  if (!walked) return walked.failure();
  stopped = !readers.finish(pass_on);
  if (stopped) return ended;
  if (const ChunkFile* failed = readers.failed_chunk()) return *failed->failure;
  return ok_status();
}

}  // namespace

Status load_catalog_entries(std::string_view dir_path, const PathConfig& paths, const EntryReceiver& receive,
                            const std::function<void()>& restart) {
  const std::string root(dir_path);
  struct stat st;
  // A path with a NUL byte names no file (the system would read it only up
  // to the NUL, which is another path).
  if (root.empty() || root.find('\0') != std::string::npos || ::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return os_error("Directory not found: " + root);

  // A write that replaces the tree while it is read (and then deletes the
  // old one) would leave this load with part of a catalog, or with a file
  // gone: the load is made again until the tree stayed the same throughout.
  for (int attempt = 0; attempt < kLoadAttempts; ++attempt) {
    const auto before = tree_identity(root);
    size_t received = 0;
    bool stopped = false;
    Status loaded = naming(load_once(root, paths, receive, received, stopped), root);
    if (stopped) return loaded;
    if (tree_identity(root) == before) {
      if (loaded && received == 0) write_stderr_line("Warning: No .json or .md files found in " + root);
      return loaded;
    }
    restart();
  }
  return os_error("the catalog kept changing while it was read: " + root);
}

}  // namespace velthorn
