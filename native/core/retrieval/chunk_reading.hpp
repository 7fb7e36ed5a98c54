// Reading the chunk files of a catalog directory while the walk goes on:
// the walk lists directories one after another and hands over the files it
// finds; reader threads take them in runs and read (and parse) them, and the
// calling thread passes on what is read, in walk order, as soon as every
// file before it is read, so listing, reading, parsing and whatever the
// caller does with the entries overlap on the machine's cores.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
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
  bool read = false;                // set under the readers' lock once a reader is done with it
  unsigned char reader = 0;         // the thread that took it, 0 the calling thread (set under the lock)
};

// Receives files read, in walk order, on the calling thread; false ends the
// load. Their entries are freed once it returns.
using ReadFiles = std::function<bool(std::span<ChunkFile* const> files)>;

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
  // threads start once there is enough to share.
  void add(std::vector<ChunkFile> files);
  // The calling thread's share while the walk goes on: passes on what is
  // read so far, and reads along while the walk is far ahead of the readers
  // (which also bounds how many listed directories are held open). False
  // when `pass_on` ended the load.
  bool keep_up(const ReadFiles& pass_on);
  // The walk is over: passes on every file left as it is read, the calling
  // thread reading along whenever none is ready. On return (true) every
  // file is passed on up to the first JSON chunk that failed (failed_chunk;
  // the load ends there). Rethrows what a reader thread threw.
  bool finish(const ReadFiles& pass_on);
  // The walk failed: reading ends as soon as possible.
  void abandon();

  // The JSON chunk the load ended at, once finish returned true.
  const ChunkFile* failed_chunk() const;

 private:
  void start_threads();
  // Reader thread `index`'s loop: reads runs of files until none is left,
  // and frees the entries it read once they are passed on.
  void read_until_done(FileReader& reader, unsigned char index);
  // Takes the next run of files to read for thread `index` (the lock
  // held); false when there is none to take.
  bool take_run(std::vector<ChunkFile*>& run, size_t& first, unsigned char index);
  // Reads a run taken, then marks its files read.
  void read_run(FileReader& reader, const std::vector<ChunkFile*>& run, size_t first);
  // The calling thread's share of the work: passes on what is read;
  // otherwise reads a run along, during the walk only when the backlog is
  // long; otherwise, once the walk is over, waits for the readers. Returns
  // during the walk when there is nothing to do but walk on, after it once
  // every file is passed on or the load ends at a failing chunk; false
  // when `pass_on` ended the load.
  bool share(const ReadFiles& pass_on, bool walk_over);
  // Passes on the files read from the first not yet passed on, up to one
  // still unread or a failing JSON chunk; `passed` tells whether any was.
  bool pass_on_read(const ReadFiles& pass_on, bool& passed);

  const int max_depth_;
  const PathConfig& paths_;
  std::mutex mutex_;
  std::condition_variable more_;  // files to take, or the walk over
  std::condition_variable read_;  // a run read
  std::deque<ChunkFile> files_;   // elements stay in place as files are added
  size_t next_ = 0;               // the first file not yet taken
  size_t passed_ = 0;             // the first file not yet passed on (calling thread only)
  size_t released_ = 0;           // the files before it are passed on: their entries may go
  bool walk_done_ = false;
  bool stop_ = false;
  size_t first_failure_ = SIZE_MAX;  // the first JSON chunk known to fail
  std::vector<std::thread> threads_;
  std::unique_ptr<FileReader> caller_reader_;  // the calling thread's, kept from one run to the next
  std::vector<ChunkFile*> caller_run_, ready_;  // the calling thread's, kept likewise
  std::exception_ptr thrown_;
};

}  // namespace velthorn
