// Handing freed heap memory back to the system while a large result is
// converted. The allocator keeps freed blocks that lie between live ones;
// releasing them every few megabytes keeps the resident size near what is
// actually in use. A no-op where the C library offers no such call.
#pragma once

#include <cstddef>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velthorn::py {

class MemoryReleaser {
 public:
  static constexpr size_t kEveryBytes = size_t{4} << 20;

  // Notes that about `bytes` were freed; releases once enough were.
  void freed(size_t bytes) {
    pending_ += bytes;
    if (pending_ >= kEveryBytes) release_now();
  }

  void release_now() {
    pending_ = 0;
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
  }

 private:
  size_t pending_ = 0;
};

}  // namespace velthorn::py
