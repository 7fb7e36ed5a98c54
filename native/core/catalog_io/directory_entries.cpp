/*
 * Reads raw getdents64 records into a caller-owned buffer and walks them by each record's own
 * length, skipping "." and "..". An entry's type is looked up with fstatat only when the listing
 * reports DT_UNKNOWN.
 */
#include "core/catalog_io/directory_entries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace velthorn {

namespace {

// One record as the system writes it.
struct SystemEntry {
  uint64_t inode;
  int64_t offset;
  unsigned short length;  // of the whole record
  unsigned char type;
  char name[1];           // NUL-terminated, padded to `length`
};

constexpr size_t kListingBytes = 32 * 1024;

}  // namespace

bool resolve_entry_type(int dir, std::string_view name, unsigned char& type) {
  if (type != DT_UNKNOWN) return true;
  struct stat st;
  if (::fstatat(dir, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  type = static_cast<unsigned char>(IFTODT(st.st_mode));
  return true;
}

bool DirectoryEntries::fill() {
  if (buffer_.size() < kListingBytes) buffer_.resize(kListingBytes);
  while (true) {
    // A negative result sets error_, and zero means the end of the directory. Both leave at_ and
    // end_ at 0 and return false, so next stops.
    const long n = ::syscall(SYS_getdents64, fd_, buffer_.data(), buffer_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error_ = errno;
    at_ = 0;
    end_ = n > 0 ? static_cast<size_t>(n) : 0;
    return n > 0;
  }
}

bool DirectoryEntries::next(std::string_view& name, unsigned char& type) {
  while (true) {
    if (at_ >= end_ && !fill()) return false;
    const char* record = buffer_.data() + at_;
    unsigned short length;
    // memcpy reads the length without relying on the record's alignment or casting the buffer to
    // the struct.
    std::memcpy(&length, record + offsetof(SystemEntry, length), sizeof length);
    if (length == 0 || length > end_ - at_) {  // a record the system cannot have written
      error_ = EIO;
      return false;
    }
    at_ += length;
    const char* text = record + offsetof(SystemEntry, name);
    // text[2] is read only when text[1] is '.', so a one- or two-byte name is never read past its
    // NUL.
    if (text[0] == '.' && (text[1] == 0 || (text[1] == '.' && text[2] == 0))) continue;
    type = static_cast<unsigned char>(record[offsetof(SystemEntry, type)]);
    name = std::string_view(text);
    return true;
  }
}

}  // namespace velthorn
