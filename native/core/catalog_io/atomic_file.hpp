// Reading back and replacing one catalog file inside an open directory.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velthorn {

// Whether `dir`/`name` is a regular file (not a symbolic link) whose bytes
// are exactly `text`. Any failure to read it counts as a difference.
bool file_has_text(int dir, const char* name, const std::string& text);

// Writes `text` to a new temporary file in `dir` (mode 0666 before the
// umask) and renames it over `name`, so that readers see either the old
// file or the complete new one. A symbolic link at `name` is replaced by the
// file, never written through.
Status replace_file(int dir, const char* name, const std::string& text);

// Whether `name` has the form of replace_file's temporary files,
// ".vt-{pid}-{n}.tmp": what a killed write leaves behind.
bool is_writer_temp_name(std::string_view name);

}  // namespace velthorn
