#include "core/catalog_io/catalog_paths.hpp"

#include <errno.h>
#include <limits.h>

#include "core/catalog_io/os_failure.hpp"

namespace velthorn {

Result<CatalogPath> catalog_path(std::string_view key) {
  auto unsafe = [&] { return value_error("unsafe catalog file path: " + std::string(key)); };
  // A NUL would cut the path short at the system call.
  if (key.empty() || key.front() == '/' || key.find('\0') != std::string_view::npos) return unsafe();
  CatalogPath path;
  path.rel.reserve(key.size());
  size_t start = 0;
  while (start <= key.size()) {
    size_t end = key.find('/', start);
    if (end == std::string_view::npos) end = key.size();
    std::string_view part = key.substr(start, end - start);
    if (part == "..") return unsafe();
    // Refused here, before anything is written, rather than by the system
    // half-way through a write.
    if (part.size() > NAME_MAX) return os_failure(ENAMETOOLONG, key);
    if (!part.empty() && part != ".") {
      if (!path.rel.empty()) path.rel += '/';
      path.name_start = path.rel.size();
      path.rel += part;
    }
    start = end + 1;
  }
  if (path.rel.empty()) return unsafe();
  return path;
}

}  // namespace velthorn
