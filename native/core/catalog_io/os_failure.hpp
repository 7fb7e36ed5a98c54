// File-system failures in the words of the operating system.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velthorn {

// "Permission denied (os error 13)": the system's text for errno `err`,
// then its number, as catalog writing and loading report failures.
inline Failure os_failure(int err) {
  return os_error(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
}

// The same, naming the path it concerns: "Not a directory (os error 20): a/b".
inline Failure os_failure(int err, std::string_view path) {
  Failure f = os_failure(err);
  f.message.append(": ").append(path);
  return f;
}

// `failure` naming `path` when it is an OS failure that names nothing yet
// (its text ends with the error number), so that no failure of a catalog
// write or load leaves the user guessing which file or directory it was.
inline Failure naming(Failure failure, std::string_view path) {
  if (failure.kind == ErrorKind::OS && failure.message.ends_with(")")) failure.message.append(": ").append(path);
  return failure;
}

template <class T>
Result<T> naming(Result<T> result, std::string_view path) {
  if (result) return result;
  return naming(result.failure(), path);
}

}  // namespace velthorn
