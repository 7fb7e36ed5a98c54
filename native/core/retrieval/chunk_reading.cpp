#include "core/retrieval/chunk_reading.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

#include "core/catalog/catalog_dict.hpp"
#include "core/catalog_io/fd.hpp"
#include "core/catalog_io/os_failure.hpp"
#include "core/json/text.hpp"
#include "core/keys/keys.hpp"
#include "core/retrieval/utf8_text.hpp"

namespace velthorn {

// Reads whole files into one buffer, opening each relative to the directory
// it was listed in. The buffer is kept from one file to the next while it
// stays small; a large file's text is handed over (take_text) or let go, so
// that a reader never holds more than one large file.
class FileReader {
 public:
  // Reads the file into text(), or returns the errno of the failure. Opened
  // non-blocking so that a FIFO put in a regular file's place cannot stall
  // the load; never through a symbolic link put in the file's place, so
  // the load stays inside the catalog directory.
  int read(const ChunkFile& file) {
    if (buffer_.size() > kKeptBuffer) std::string().swap(buffer_);
    size_ = 0;
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;
    Fd fd(::openat(file.dir->fd.get(), file.path.c_str() + file.name_at, flags));
    if (!fd) return errno;
    while (true) {
      if (buffer_.size() - size_ < kMinRead) buffer_.resize(std::max(kFirstBuffer, buffer_.size() * 2));
      ssize_t n = ::read(fd.get(), buffer_.data() + size_, buffer_.size() - size_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return 0;
      size_ += static_cast<size_t>(n);
    }
  }

  std::string_view text() const { return std::string_view(buffer_.data(), size_); }

  // The text as a string of its own: copied when small, else the buffer
  // itself (no second copy of a large file).
  std::string take_text() {
    if (buffer_.size() <= kKeptBuffer) return std::string(text());
    buffer_.resize(size_);
    return std::exchange(buffer_, std::string());
  }

 private:
  static constexpr size_t kFirstBuffer = 64 * 1024;
  static constexpr size_t kKeptBuffer = 1024 * 1024;
  static constexpr size_t kMinRead = 16 * 1024;
  std::string buffer_;
  size_t size_ = 0;
};

namespace {

constexpr size_t kFilesPerRun = 16;       // files taken at once by a reader
constexpr size_t kFilesBeforeThreads = 64;  // smaller catalogs are read by the calling thread alone
constexpr unsigned kMaxReaders = 4;        // the calling thread included

// Files listed but not yet taken before the calling thread, when it has
// nothing to pass on, reads along instead of walking on: this keeps the
// readers busy and bounds the directories held open for them.
constexpr size_t kMaxBacklog = 32;

// Reads one file into its catalog entry, as the walk's order will list it:
// a Markdown file with its text (skipped when unreadable or not UTF-8), a
// JSON chunk with its parsed content (its failure kept). Built here, on the
// reading threads, rather than by the caller after all are read.
void read_chunk(FileReader& reader, ChunkFile& chunk, int max_depth, const PathConfig& paths) {
  const int err = reader.read(chunk);
  const std::string_view text = reader.text();
  if (chunk.markdown) {
    if (err != 0 || !is_valid_utf8(text)) {
      chunk.failure = os_error("skipped");
      return;
    }
    const std::string_view os_name = std::string_view(chunk.path).substr(chunk.name_at);
    JsonObject entry = file_entry_members(std::move(chunk.text_path), 1, "markdown", 0.0);
    entry.set("content", JsonValue(reader.take_text()));
    entry.set("id", JsonValue(markdown_file_id(utf8_lossy(os_name))));
    chunk.entry = JsonValue(std::move(entry));
    return;
  }
  if (err != 0) {
    chunk.failure = os_failure(err, chunk.text_path);
    return;
  }
  if (!is_valid_utf8(text)) {
    chunk.failure = os_error("stream did not contain valid UTF-8");
    return;
  }
  Result<JsonValue> parsed = parse_json(text, max_depth);
  if (!parsed) {
    chunk.failure = os_error(parsed.message());
    return;
  }
  JsonObject entry = file_entry_members(std::move(chunk.text_path), file_line_count(text), "json", 0.0);
  const JsonValue* own_id = parsed->get("id");
  JsonValue id = own_id ? *own_id : JsonValue(tool_id_from_decomposed_rel(*chunk.decomposed, paths));
  entry.set("name", id);
  entry.set("id", std::move(id));
  entry.set("content", std::move(parsed).value());
  chunk.entry = JsonValue(std::move(entry));
}

}  // namespace

ChunkReaders::ChunkReaders(int max_depth, const PathConfig& paths)
    : max_depth_(max_depth), paths_(paths), caller_reader_(std::make_unique<FileReader>()) {}

ChunkReaders::~ChunkReaders() { abandon(); }

void ChunkReaders::add(std::vector<ChunkFile> files) {
  if (files.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (ChunkFile& file : files) {
      // After a failing chunk nothing more is read: its directory need not
      // stay open.
      if (first_failure_ != SIZE_MAX) file.dir.reset();
      files_.push_back(std::move(file));
    }
  }
  more_.notify_all();
  if (threads_.empty() && files_.size() >= kFilesBeforeThreads) start_threads();
}

void ChunkReaders::start_threads() {
  const unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
  const unsigned helpers = std::min(cores, kMaxReaders) - 1;
  try {
    for (unsigned i = 0; i < helpers; ++i) threads_.emplace_back([this, index = static_cast<unsigned char>(i + 1)] {
        try {
          FileReader reader;
          read_until_done(reader, index);
        } catch (...) {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!thrown_) thrown_ = std::current_exception();
            stop_ = true;
          }
          more_.notify_all();
          read_.notify_all();
        }
      });
  } catch (const std::system_error&) {
    // No more threads to be had: those started and the calling thread read.
  }
}

bool ChunkReaders::take_run(std::vector<ChunkFile*>& run, size_t& first, unsigned char index) {
  // Files after the first failing JSON chunk are not needed.
  if (stop_ || next_ >= files_.size() || next_ > first_failure_) return false;
  first = next_;
  next_ = std::min(files_.size(), next_ + kFilesPerRun);
  run.clear();
  for (size_t i = first; i < next_; ++i) {
    files_[i].reader = index;
    run.push_back(&files_[i]);
  }
  return true;
}

void ChunkReaders::read_run(FileReader& reader, const std::vector<ChunkFile*>& run, size_t first) {
  size_t done = 0;
  bool failed = false;
  while (done < run.size() && !failed) {
    ChunkFile& chunk = *run[done++];
    read_chunk(reader, chunk, max_depth_, paths_);
    chunk.dir.reset();
    failed = chunk.failure && !chunk.markdown;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t k = 0; k < done; ++k) run[k]->read = true;
    if (failed) {
      first_failure_ = std::min(first_failure_, first + done - 1);
      // No file not yet taken will be read now.
      for (size_t i = next_; i < files_.size(); ++i) files_[i].dir.reset();
    }
  }
  read_.notify_all();
}

void ChunkReaders::read_until_done(FileReader& reader, unsigned char index) {
  std::vector<ChunkFile*> run, spent;
  size_t released = 0;  // the files before it are looked at for spent entries
  while (true) {
    size_t first = 0;
    bool taken = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      more_.wait(lock, [this] { return stop_ || walk_done_ || next_ < files_.size(); });
      taken = take_run(run, first, index);
      spent.clear();
      for (; released < released_; ++released)
        if (files_[released].reader == index) spent.push_back(&files_[released]);
    }
    for (ChunkFile* file : spent) file->entry.reset();
    if (!taken) return;
    read_run(reader, run, first);
  }
}

bool ChunkReaders::pass_on_read(const ReadFiles& pass_on, bool& passed) {
  ready_.clear();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = passed_; i < files_.size(); ++i) {
      ChunkFile& file = files_[i];
      if (!file.read || (file.failure && !file.markdown)) break;
      ready_.push_back(&file);
    }
  }
  passed = !ready_.empty();
  if (!passed) return true;
  passed_ += ready_.size();
  if (!pass_on(ready_)) return false;
  // Entries are freed by the thread that read them: freeing memory another
  // thread allocated, while that thread still allocates, makes both wait on
  // the allocator's lock.
  for (ChunkFile* file : ready_)
    if (file->reader == 0) file->entry.reset();
  std::lock_guard<std::mutex> lock(mutex_);
  released_ = passed_;
  return true;
}

bool ChunkReaders::share(const ReadFiles& pass_on, bool walk_over) {
  while (true) {
    bool passed = false;
    if (!pass_on_read(pass_on, passed)) return false;
    if (passed) continue;
    size_t first = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      const bool read_along = walk_over || files_.size() - next_ > kMaxBacklog;
      if (!read_along || !take_run(caller_run_, first, 0)) {
        if (!walk_over) return true;
        // Nothing left to take: wait for the next file to be read, unless
        // every file is passed on or the load ends at this one.
        read_.wait(lock, [this] { return stop_ || passed_ == files_.size() || files_[passed_].read; });
        if (stop_ || passed_ == files_.size()) return true;
        const ChunkFile& next = files_[passed_];
        if (next.failure && !next.markdown) return true;
        continue;
      }
    }
    read_run(*caller_reader_, caller_run_, first);
  }
}

bool ChunkReaders::keep_up(const ReadFiles& pass_on) { return share(pass_on, false); }

bool ChunkReaders::finish(const ReadFiles& pass_on) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    walk_done_ = true;
  }
  more_.notify_all();
  if (!share(pass_on, true)) return false;
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  if (thrown_) std::rethrow_exception(thrown_);
  return true;
}

const ChunkFile* ChunkReaders::failed_chunk() const { return passed_ < files_.size() ? &files_[passed_] : nullptr; }

void ChunkReaders::abandon() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  more_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

}  // namespace velthorn
