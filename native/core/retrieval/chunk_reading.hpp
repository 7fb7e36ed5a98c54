// Reading the chunk files of a catalog directory while the walk goes on:
// the walk lists directories one after another and hands over the files it
// finds; reader threads take them in runs and read (and parse) them, so
// listing, reading and parsing overlap on the machine's cores.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/catalog_io/fd.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "core/settings/path_config.hpp"

namespace velthorn {

// A directory of the walk, kept open: its files and subdirectories are
// opened relative to it, so the system does not look up the whole path from
// the root again for each of them. Shared by the files listed in it until
// they are read and by its subdirectories until they are opened.
struct WalkedDir {
  std::string path;  // as walked
  Fd fd;
};

// A file the catalog takes, and what reading it gave.
struct ChunkFile {
  std::shared_ptr<const WalkedDir> dir;  // where it was listed; let go once read
  std::string path;                      // as walked
  size_t name_at;                        // where the file name starts in path
  std::string text_path;                 // path as text (lossy UTF-8)
  std::optional<std::string> decomposed;  // its decomposed key; none for skills files
  bool markdown;
  // Filled by a reader:
  std::optional<JsonValue> entry;   // the file's catalog entry
  std::optional<Failure> failure;   // why it cannot be loaded (Markdown: skipped)
};

class FileReader;

class ChunkReaders {
 public:
  // `max_depth`: the deepest nesting a chunk may have, the budget of the
  // thread that will walk the loaded values (nesting_budget.hpp); each
  // reader caps it further with its own. `paths` name the tools of chunks
  // without an "id" of their own.
  ChunkReaders(int max_depth, const PathConfig& paths);
  ChunkReaders(const ChunkReaders&) = delete;
  ChunkReaders& operator=(const ChunkReaders&) = delete;
  // Stops and joins the readers (on any way out of the load).
  ~ChunkReaders();

  // Hands over the files of one listed directory, in listing order. Reader
  // threads start once there is enough to share. When the walk is far ahead
  // of the readers, the calling thread reads along before it goes on, which
  // also bounds how many listed directories are held open.
  void add(std::vector<ChunkFile> files);
  // The walk is over: the calling thread reads what is left along with the
  // readers, and on return every file has been read, except those after the
  // first JSON chunk that failed (the load ends there). Rethrows what a
  // reader thread threw.
  void finish();
  // The walk failed: reading ends as soon as possible.
  void abandon();

  // Every file handed over, in order.
  std::deque<ChunkFile>& files() { return files_; }

 private:
  void start_threads();
  // Reads runs of files until none is left (or, with `backlog_limit`, until
  // no more than that many wait), on the thread that calls it.
  void read_runs(FileReader& reader, size_t backlog_limit = 0);

  const int max_depth_;
  const PathConfig& paths_;
  std::mutex mutex_;
  std::condition_variable more_;
  std::deque<ChunkFile> files_;  // elements stay in place as files are added
  size_t next_ = 0;              // the first file not yet taken
  bool walk_done_ = false;
  bool stop_ = false;
  size_t first_failure_ = SIZE_MAX;  // the first JSON chunk known to fail
  std::vector<std::thread> threads_;
  std::unique_ptr<FileReader> caller_reader_;  // the calling thread's, kept from one run to the next
  std::exception_ptr thrown_;
};

}  // namespace velthorn
