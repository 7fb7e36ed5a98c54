// The module's only diagnostics: warning lines written straight to file
// descriptor 2, below any redirection of the Python-level sys.stderr.
#pragma once

#include <string_view>

namespace velthorn {

// Writes `text` and a newline to file descriptor 2 in one write, so lines
// from concurrent calls do not interleave. Failures are ignored.
void write_stderr_line(std::string_view text);

}  // namespace velthorn
