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

  bool operator==(const PathConfig&) const = default;
};

PathConfig path_snapshot();
void configure_paths(PathConfig config);

// The two builder defaults, which are set together.
struct BuilderFlags {
  bool memory_only = false;
  bool prune = true;
};

// Replaces the record with these values, taken as they are.
void configure_path_constants(std::string md_ext, std::string json_ext, std::string decomposed_prefix,
                              std::string decomposed_root, std::string catalog_prefix,
                              std::string default_catalog_dir, BuilderFlags builder_flags);

// One field of a settings record, for callers that read a single setting:
// setting<&PathConfig::md_ext>(snapshot).
template <class Record, class T>
Record record_of(T Record::*);
template <auto Field>
auto setting(const decltype(record_of(Field))& record) {
  return record.*Field;
}

}  // namespace velthorn
