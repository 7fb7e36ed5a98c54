#include "core/catalog_io/atomic_file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/catalog_io/fd.hpp"
#include "core/catalog_io/file_names.hpp"
#include "core/catalog_io/os_failure.hpp"

namespace velthorn {

namespace {

// Compares the file's next text.size() bytes with the text, a block at a
// time; the caller has checked the size.
bool read_equals(int fd, const std::string& text) {
  char block[16384];
  size_t done = 0;
  while (done < text.size()) {
    size_t want = std::min(sizeof block, text.size() - done);
    ssize_t n = ::read(fd, block, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0 || std::memcmp(block, text.data() + done, static_cast<size_t>(n)) != 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// A hidden, short name: pruning leaves hidden files alone, so a write in
// progress is never taken for a stale file, and the name stays within the
// length limit whatever the target's name is.
std::string temp_name() {
  static std::atomic<unsigned long long> counter{0};
  return ".vt-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
}

}  // namespace

bool is_writer_temp_name(std::string_view name) { return is_numbered_name(name, ".vt-", ".tmp"); }

bool file_has_text(int dir, const char* name, const std::string& text) {
  // O_NONBLOCK: a FIFO at the name must not block the writer.
  Fd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return false;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<unsigned long long>(st.st_size) != text.size()) return false;
  return read_equals(fd.get(), text);
}

Status replace_file(int dir, const char* name, const std::string& text) {
  std::string temp;
  Fd fd;
  while (!fd) {
    temp = temp_name();
    fd = Fd(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd && errno != EEXIST) return os_failure(errno);
  }
  auto discard = [&](int err) {
    fd.reset();
    ::unlinkat(dir, temp.c_str(), 0);
    return os_failure(err);
  };
  if (!write_all(fd.get(), text)) return discard(errno);
  // Closed here rather than by Fd, so that a failure is reported.
  if (::close(fd.release()) != 0 && errno != EINTR) {
    int err = errno;
    ::unlinkat(dir, temp.c_str(), 0);
    return os_failure(err);
  }
  if (::renameat(dir, temp.c_str(), dir, name) != 0) {
    int err = errno;
    ::unlinkat(dir, temp.c_str(), 0);
    return os_failure(err);
  }
  return ok_status();
}

}  // namespace velthorn
