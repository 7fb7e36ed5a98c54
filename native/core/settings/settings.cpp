#include "core/settings/path_config.hpp"
#include "core/settings/runtime_config.hpp"
#include "core/settings/store.hpp"

namespace velthorn {

namespace {

// Function-local statics: created with their defaults on first use, never
// destroyed before the process ends.
SettingsStore<PathConfig>& path_store() {
  static auto* store = new SettingsStore<PathConfig>();
  return *store;
}

SettingsStore<RuntimeConfig>& runtime_store() {
  static auto* store = new SettingsStore<RuntimeConfig>();
  return *store;
}

}  // namespace

PathConfig path_snapshot() { return path_store().snapshot(); }
void configure_paths(PathConfig config) { path_store().replace(std::move(config)); }

std::string json_ext() { return path_snapshot().json_ext; }
std::string md_ext() { return path_snapshot().md_ext; }
std::string decomposed_prefix() { return path_snapshot().decomposed_prefix; }
std::string decomposed_root() { return path_snapshot().decomposed_root; }
std::string catalog_prefix() { return path_snapshot().catalog_prefix; }
std::string default_catalog_dir() { return path_snapshot().default_catalog_dir; }

RuntimeConfig runtime_snapshot() { return runtime_store().snapshot(); }
void configure_runtime(RuntimeConfig config) { runtime_store().replace(std::move(config)); }

double rerank_score() { return runtime_snapshot().rerank_score; }
uint64_t empty_optional_fallback_k() { return runtime_snapshot().empty_optional_fallback_k; }

}  // namespace velthorn
