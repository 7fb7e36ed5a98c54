#include "core/catalog_io/catalog_paths.hpp"

namespace velthorn {

std::string CatalogPath::joined() const {
  std::string out;
  for (const std::string& d : dirs) {
    out += d;
    out += '/';
  }
  return out + name;
}

Result<CatalogPath> catalog_path(std::string_view key) {
  auto unsafe = [&] { return value_error("unsafe catalog file path: " + std::string(key)); };
  // A NUL would cut the path short at the system call.
  if (key.empty() || key.front() == '/' || key.find('\0') != std::string_view::npos) return unsafe();
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= key.size()) {
    size_t end = key.find('/', start);
    if (end == std::string_view::npos) end = key.size();
    std::string_view part = key.substr(start, end - start);
    if (part == "..") return unsafe();
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  if (parts.empty()) return unsafe();
  CatalogPath path;
  path.name = std::move(parts.back());
  parts.pop_back();
  path.dirs = std::move(parts);
  return path;
}

}  // namespace velthorn
