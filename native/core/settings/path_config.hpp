// Names of the catalog's directories and file extensions, and two defaults
// of the catalog builder: one process-wide record, read through snapshots.
#pragma once

#include <string>

namespace velthorn {

struct PathConfig {
  std::string json_ext = ".json";
  std::string md_ext = ".md";
  std::string decomposed_prefix = "schemas/decomposed/";  // with trailing "/"
  std::string decomposed_root = "schemas/decomposed";     // the same, without it
  std::string catalog_prefix = "catalog";
  std::string default_catalog_dir = "catalog";
  bool builder_memory_only = false;
  bool write_catalog_prune = true;
};

PathConfig path_snapshot();
void configure_paths(PathConfig config);

// One field each, from a fresh snapshot.
std::string json_ext();
std::string md_ext();
std::string decomposed_prefix();
std::string decomposed_root();
std::string catalog_prefix();
std::string default_catalog_dir();

}  // namespace velthorn
