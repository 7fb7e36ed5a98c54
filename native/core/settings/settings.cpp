/*
 * Holds two process-wide records, PathConfig and RuntimeConfig, each in its own SettingsStore
 * created on first use. Readers take whole copies through the snapshot functions. Writers replace
 * the whole record, either directly or through the helpers that build one from separate values. A
 * snapshot that was already taken keeps its values after a later replace.
 */
#include "core/settings/path_config.hpp"
#include "core/settings/runtime_config.hpp"
#include "core/settings/store.hpp"

namespace velthorn {

namespace {

// Function-local statics: created with their defaults on first use, never
// destroyed before the process ends.
SettingsStore<PathConfig>& path_store() {
  // Initialization of a function-local static runs only once, even when several threads make the
  // first call at the same time.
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

void configure_path_constants(std::string md_ext, std::string json_ext, std::string decomposed_prefix,
                              std::string decomposed_root, std::string catalog_prefix,
                              std::string default_catalog_dir, BuilderFlags builder_flags) {
  // memory_only and prune are taken out of BuilderFlags and placed after the six strings,
  // following PathConfig's member order.
  configure_paths(PathConfig{std::move(json_ext), std::move(md_ext), std::move(decomposed_prefix),
                             std::move(decomposed_root), std::move(catalog_prefix), std::move(default_catalog_dir),
                             builder_flags.memory_only, builder_flags.prune});
}

RuntimeConfig runtime_snapshot() { return runtime_store().snapshot(); }
void configure_runtime(RuntimeConfig config) { runtime_store().replace(std::move(config)); }

void configure_runtime_defaults(double decomposed_score, double enum_score, double rerank_score,
                                uint64_t empty_optional_fallback_k, std::string default_system_policy,
                                std::string default_mcp_policy) {
  configure_runtime(RuntimeConfig{std::move(default_system_policy), std::move(default_mcp_policy), decomposed_score,
                                  enum_score, rerank_score, empty_optional_fallback_k});
}

}  // namespace velthorn
