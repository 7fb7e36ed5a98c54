/*
 * Keeps one process-wide PathConfig behind a settings store: readers take snapshots, writers
 * replace the whole record.
 */
#include "core/settings/path_config.hpp"

#include "core/settings/store.hpp"

namespace velthorn {

namespace {

// Created with its defaults on first use, never destroyed before the
// process ends.
SettingsStore<PathConfig>& path_store() {
  static auto* store = new SettingsStore<PathConfig>();
  return *store;
}

}  // namespace

PathConfig path_snapshot() { return path_store().snapshot(); }
void configure_paths(PathConfig config) { path_store().replace(std::move(config)); }

void configure_path_constants(std::string md_ext, std::string json_ext, std::string decomposed_prefix,
                              std::string decomposed_root, std::string catalog_prefix,
                              std::string default_catalog_dir, BuilderFlags builder_flags) {
  // The parameters take md before json, but PathConfig declares json_ext first, so the record is
  // filled in field order.
  configure_paths(PathConfig{std::move(json_ext), std::move(md_ext), std::move(decomposed_prefix),
                             std::move(decomposed_root), std::move(catalog_prefix), std::move(default_catalog_dir),
                             builder_flags.memory_only, builder_flags.prune});
}

}  // namespace velthorn
