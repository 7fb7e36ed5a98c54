#include "core/retrieval/catalog_load.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/catalog/catalog_dict.hpp"
#include "core/catalog_io/fd.hpp"
#include "core/concurrency/parallel_for.hpp"
#include "core/catalog_io/os_failure.hpp"
#include "core/json/text.hpp"
#include "core/keys/keys.hpp"
#include "core/retrieval/stderr_line.hpp"
#include "core/retrieval/utf8_text.hpp"

namespace velthorn {

namespace {

enum class FileKind : uint8_t { Regular, Other };

struct ListedFile {
  std::string path;
  size_t name_at;  // where the file name starts in path
  size_t dir;      // the listed directory it was found in
  FileKind kind;
};

std::string join(const std::string& dir, const char* name) {
  std::string path = dir;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

// Lists every non-directory below `root`, directories taken from a stack
// (the most recently found first), entries in the order the system returns
// them. A directory reached again (a link to an ancestor or a second link
// to the same directory) is not listed twice.
Status walk(const std::string& root, std::vector<std::string>& dirs, std::vector<ListedFile>& files) {
  std::vector<std::string> stack{root};
  std::set<std::pair<dev_t, ino_t>> visited;
  while (!stack.empty()) {
    std::string dir = std::move(stack.back());
    stack.pop_back();
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return os_failure(errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return os_failure(errno);
    if (!visited.emplace(st.st_dev, st.st_ino).second) continue;
    dirs.push_back(dir);
    DIR* listing = ::fdopendir(fd.get());
    if (!listing) return os_failure(errno);
    fd.release();
    int failure = 0;
    while (true) {
      errno = 0;
      const dirent* entry = ::readdir(listing);
      if (!entry) {
        failure = errno;
        break;
      }
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      std::string path = join(dir, name);
      size_t name_at = path.size() - std::char_traits<char>::length(name);
      bool is_dir = entry->d_type == DT_DIR;
      FileKind kind = entry->d_type == DT_REG ? FileKind::Regular : FileKind::Other;
      if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
        // Links are followed; a dangling one is a non-regular file.
        struct stat target;
        if (::stat(path.c_str(), &target) == 0) {
          is_dir = S_ISDIR(target.st_mode);
          if (S_ISREG(target.st_mode)) kind = FileKind::Regular;
        }
      }
      if (is_dir)
        stack.push_back(std::move(path));
      else
        files.push_back(ListedFile{std::move(path), name_at, dirs.size() - 1, kind});
    }
    ::closedir(listing);
    if (failure) return os_failure(failure);
  }
  return ok_status();
}

// Reads listed files, opening each relative to its directory: the files of
// one directory come one after another, so the directory is looked up once
// rather than the whole path for every file.
class FileReader {
 public:
  explicit FileReader(const std::vector<std::string>& dirs) : dirs_(dirs) {}

  // The whole file, or the errno of the failure. Opened non-blocking so
  // that a FIFO put in a regular file's place cannot stall the load.
  int read(const ListedFile& file, std::string& out) {
    if (file.dir != current_) {
      current_ = file.dir;
      dir_fd_ = Fd(::open(dirs_[file.dir].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    Fd fd(dir_fd_ ? ::openat(dir_fd_.get(), file.path.c_str() + file.name_at, flags) : ::open(file.path.c_str(), flags));
    if (!fd) return errno;
    while (true) {
      ssize_t n = ::read(fd.get(), buffer_, sizeof buffer_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return 0;
      out.append(buffer_, static_cast<size_t>(n));
    }
  }

 private:
  const std::vector<std::string>& dirs_;
  size_t current_ = SIZE_MAX;
  Fd dir_fd_;
  char buffer_[65536];
};

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The configured extension without one leading ".".
std::string_view bare_extension(std::string_view configured) {
  if (configured.starts_with('.')) configured.remove_prefix(1);
  return configured;
}

// The text after the name's last "." ("" when the name has none past its
// first character, or when that text is not UTF-8).
std::string_view name_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string_view ext = name.substr(dot + 1);
  return is_valid_utf8(ext) ? ext : std::string_view();
}

// A listed file that the catalog takes, and what reading it gave.
struct ChunkFile {
  const ListedFile* file;
  std::string text_path;
  std::optional<std::string> decomposed;  // its decomposed key; none for skills files
  bool markdown;
  // Filled by the reader:
  std::string text;                 // Markdown: the file text
  std::optional<JsonValue> parsed;  // JSON: the parsed file
  uint64_t lines = 0;               // JSON: the file's line count
  std::optional<Failure> failure;   // JSON: why it cannot be loaded; Markdown: set when skipped
};

// The files of the walk that become entries, in walk order.
std::vector<ChunkFile> chunk_files(const std::vector<ListedFile>& listed, const PathConfig& paths) {
  const std::string_view md_ext = bare_extension(paths.md_ext);
  const std::string_view json_ext = bare_extension(paths.json_ext);
  std::vector<ChunkFile> out;
  for (const ListedFile& file : listed) {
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
    out.push_back(ChunkFile{&file, std::move(text_path), std::move(decomposed), markdown});
  }
  return out;
}

// Reads (and for JSON parses) one chunk file.
void read_chunk(FileReader& reader, ChunkFile& chunk) {
  std::string text;
  const int err = reader.read(*chunk.file, text);
  if (chunk.markdown) {
    if (err != 0 || !is_valid_utf8(text)) chunk.failure = os_error("skipped");
    else chunk.text = std::move(text);
    return;
  }
  if (err != 0) {
    chunk.failure = os_failure(err);
    return;
  }
  if (!is_valid_utf8(text)) {
    chunk.failure = os_error("stream did not contain valid UTF-8");
    return;
  }
  Result<JsonValue> parsed = parse_json(text);
  if (!parsed) {
    chunk.failure = os_error(parsed.message());
    return;
  }
  chunk.lines = file_line_count(text);
  chunk.parsed = std::move(parsed).value();
}

// Reads every chunk file, on several threads for large catalogs: reading and
// parsing thousands of small files is most of a load. Once a JSON chunk
// fails, files after it are not read (the load ends at the first failure in
// walk order, whichever thread meets it).
void read_chunks(const std::vector<std::string>& dirs, std::vector<ChunkFile>& chunks) {
  constexpr size_t kFilesPerRun = 32;  // neighbours share a directory, opened once per run
  constexpr size_t kMaxThreads = 4;
  std::atomic<size_t> first_failure{SIZE_MAX};
  parallel_for(chunks.size(), kFilesPerRun, kMaxThreads, [&] {
    auto reader = std::make_shared<FileReader>(dirs);
    return std::function<void(size_t)>([&, reader](size_t i) {
      if (i > first_failure.load(std::memory_order_relaxed)) return;
      read_chunk(*reader, chunks[i]);
      if (chunks[i].failure && !chunks[i].markdown) {
        size_t seen = first_failure.load(std::memory_order_relaxed);
        while (i < seen && !first_failure.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
        }
      }
    });
  });
}

}  // namespace

Result<JsonValue> load_catalog_from_dir(std::string_view dir_path, const PathConfig& paths) {
  const std::string root(dir_path);
  struct stat st;
  // A path with a NUL byte names no file (the system would read it only up
  // to the NUL, which is another path).
  if (root.empty() || root.find('\0') != std::string::npos || ::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return os_error("Directory not found: " + root);

  std::vector<std::string> dirs;
  std::vector<ListedFile> listed;
  if (Status walked = walk(root, dirs, listed); !walked) return walked.failure();
  std::vector<ChunkFile> chunks = chunk_files(listed, paths);
  read_chunks(dirs, chunks);

  JsonArray json_entries, md_entries;
  for (ChunkFile& chunk : chunks) {
    if (chunk.markdown) {
      if (chunk.failure) continue;
      std::string_view os_name = std::string_view(chunk.file->path).substr(chunk.file->name_at);
      JsonObject entry = file_entry_members(std::move(chunk.text_path), 1, "markdown", 0.0);
      entry.set("content", JsonValue(std::move(chunk.text)));
      entry.set("id", JsonValue(markdown_file_id(utf8_lossy(os_name))));
      md_entries.emplace_back(std::move(entry));
      continue;
    }
    if (chunk.failure) return std::move(*chunk.failure);
    JsonObject entry = file_entry_members(std::move(chunk.text_path), chunk.lines, "json", 0.0);
    const JsonValue* own_id = chunk.parsed->get("id");
    JsonValue id = own_id ? *own_id : JsonValue(tool_id_from_decomposed_rel(*chunk.decomposed, paths));
    entry.set("name", id);
    entry.set("id", std::move(id));
    entry.set("content", std::move(*chunk.parsed));
    json_entries.emplace_back(std::move(entry));
  }

  if (json_entries.empty() && md_entries.empty())
    write_stderr_line("Warning: No .json or .md files found in " + root);
  JsonObject out;
  out.set("json", JsonValue(std::move(json_entries)));
  out.set("md", JsonValue(std::move(md_entries)));
  return JsonValue(std::move(out));
}

}  // namespace velthorn
