// Score thresholds, the fallback count and the default policies: one
// process-wide record, read through snapshots.
#pragma once

#include <cstdint>
#include <string>

namespace velthorn {

struct RuntimeConfig {
  std::string default_system_policy = "prune_optional";
  std::string default_mcp_policy = "prune_all";
  double decomposed_score = 0.5;
  double enum_score = 0.2;
  double rerank_score = 0.003;
  uint64_t empty_optional_fallback_k = 3;

  bool operator==(const RuntimeConfig&) const = default;
};

RuntimeConfig runtime_snapshot();
void configure_runtime(RuntimeConfig config);

// Replaces the record with these values.
void configure_runtime_defaults(double decomposed_score, double enum_score, double rerank_score,
                                uint64_t empty_optional_fallback_k, std::string default_system_policy,
                                std::string default_mcp_policy);

}  // namespace velthorn
