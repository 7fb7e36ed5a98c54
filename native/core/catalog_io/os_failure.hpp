// File-system failures in the words of the operating system.
#pragma once

#include <cstring>
#include <string>

#include "core/result.hpp"

namespace velthorn {

// "Permission denied (os error 13)": the system's text for errno `err`,
// then its number, as catalog writing and loading report failures.
inline Failure os_failure(int err) {
  return os_error(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
}

}  // namespace velthorn
