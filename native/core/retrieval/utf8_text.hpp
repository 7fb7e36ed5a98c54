// UTF-8 checks for texts read from the file system, where nothing
// guarantees the encoding: file contents and path names.
#pragma once

#include <string>
#include <string_view>

namespace velthorn {

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` with every maximal ill-formed subsequence replaced by U+FFFD, the
// usual lossy decoding; valid text comes back unchanged.
std::string utf8_lossy(std::string_view text);

}  // namespace velthorn
