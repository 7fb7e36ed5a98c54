/*
 * Appends a newline to the text and writes it to descriptor 2, resuming after partial writes.
 */
#include "core/retrieval/stderr_line.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace velthorn {

void write_stderr_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(2, p, left);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write or any error other than EINTR drops the rest.
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace velthorn
