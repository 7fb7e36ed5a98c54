/*
 * Keeps one process-wide RuntimeConfig in a store created on first use: runtime_snapshot returns a
 * whole copy, and both setters swap in a whole record.
 */
#include "core/settings/runtime_config.hpp"

#include "core/settings/store.hpp"

namespace velthorn {

namespace {

// Created with its defaults on first use, never destroyed before the
// process ends.
SettingsStore<RuntimeConfig>& runtime_store() {
  static auto* store = new SettingsStore<RuntimeConfig>();
  return *store;
}

}  // namespace

RuntimeConfig runtime_snapshot() { return runtime_store().snapshot(); }
void configure_runtime(RuntimeConfig config) { runtime_store().replace(std::move(config)); }

void configure_runtime_defaults(double decomposed_score, double enum_score, double rerank_score,
                                uint64_t empty_optional_fallback_k, std::string default_system_policy,
                                std::string default_mcp_policy) {
  // The braces follow RuntimeConfig's member order, not the parameter order: the two policies come
  // first, then the three scores, then the fallback count.
  configure_runtime(RuntimeConfig{std::move(default_system_policy), std::move(default_mcp_policy), decomposed_score,
                                  enum_score, rerank_score, empty_optional_fallback_k});
}

}  // namespace velthorn
