// Listing a directory through a descriptor the caller opened, without the
// stdio-style directory stream: the stream asks the system again whether the
// descriptor is a directory and how it is flagged, two calls per directory
// that a walk over thousands of small directories feels.
#pragma once

#include <string_view>
#include <vector>

namespace velthorn {

// The DT_* kind of the entry `name` of the directory open as `dir`: `type`
// as the listing gave it or, where the file system does not say
// (DT_UNKNOWN), asked of the system without following a link. False with
// errno set when the entry cannot be examined (it went meanwhile).
bool resolve_entry_type(int dir, std::string_view name, unsigned char& type);

class DirectoryEntries {
 public:
  // Lists `fd` (not owned; it must stay open while listing) into `buffer`,
  // which a walk reuses from one directory to the next.
  DirectoryEntries(int fd, std::vector<char>& buffer) : fd_(fd), buffer_(buffer) {}

  // The next entry in the order the system returns them, "." and ".." left
  // out; `type` is the entry's DT_* kind (DT_UNKNOWN when the file system
  // does not say). False at the end or on a failure: error() is then the
  // errno, or 0 at the end. `name` stays valid until the next call.
  bool next(std::string_view& name, unsigned char& type);
  int error() const { return error_; }

 private:
  bool fill();

  int fd_;
  std::vector<char>& buffer_;
  size_t at_ = 0, end_ = 0;
  int error_ = 0;
};

}  // namespace velthorn
