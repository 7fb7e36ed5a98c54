#include "core/tokenizer/tokenizer.hpp"

#include <memory>
#include <mutex>
#include <shared_mutex>

#include "core/json/text.hpp"
#include "core/settings/store.hpp"
#include "core/tokenizer/encoder.hpp"

namespace velthorn::tokens {

namespace {

SettingsStore<TokenizerConfig>& config_store() {
  static SettingsStore<TokenizerConfig> store;
  return store;
}

// The built encoder. Counting copies the pointer under the read lock and
// encodes without any lock, so a reconfiguration never waits for counts and
// a count keeps its encoder alive until it is done.
class EncoderStore {
 public:
  std::shared_ptr<const Encoder> get() const {
    std::shared_lock lock(mutex_);
    return encoder_;
  }
  void install(std::shared_ptr<const Encoder> encoder) {
    std::unique_lock lock(mutex_);
    encoder_.swap(encoder);
  }  // the previous encoder is released after the lock

 private:
  mutable std::shared_mutex mutex_;
  std::shared_ptr<const Encoder> encoder_;
};

EncoderStore& encoder_store() {
  static EncoderStore store;
  return store;
}

// The encoder to count with, building the configured one on first use.
Result<std::shared_ptr<const Encoder>> current_encoder() {
  if (auto encoder = encoder_store().get()) return encoder;
  Status refreshed = refresh_bpe_cache();
  if (!refreshed) return refreshed.failure();
  if (auto encoder = encoder_store().get()) return encoder;
  return value_error("tiktoken BPE not initialized");
}

}  // namespace

TokenizerConfig config_snapshot() { return config_store().snapshot(); }

Status refresh_bpe_cache() {
  const TokenizerConfig config = config_snapshot();
  const std::string_view canonical = canonical_encoding(config.encoding);
  if (canonical.empty()) return value_error("unsupported tiktoken encoding: " + config.encoding);
  auto built = build_encoder(canonical);
  if (!built) return built.failure();
  encoder_store().install(std::move(built.value()));
  return ok_status();
}

void configure_and_refresh(TokenizerConfig config) {
  config_store().replace(std::move(config));
  (void)refresh_bpe_cache();
}

uint64_t TokenCounter::count(std::string_view text) const { return encoder_->count(text, ordinary_); }
uint64_t TokenCounter::count_json(const JsonValue& value) const { return count(to_compact_json(value)); }

Result<TokenCounter> current_counter() {
  auto encoder = current_encoder();
  if (!encoder) return encoder.failure();
  return TokenCounter(std::move(encoder.value()), config_snapshot().ordinary_encoding);
}

Result<uint64_t> count_tokens(std::string_view text) {
  auto encoder = current_encoder();
  if (!encoder) return encoder.failure();
  const bool ordinary = config_snapshot().ordinary_encoding;
  return encoder.value()->count(text, ordinary);
}

Result<uint64_t> count_json_tokens(const JsonValue& value) { return count_tokens(to_compact_json(value)); }

Result<std::vector<uint64_t>> count_tokens_batch(const std::vector<std::string>& texts) {
  std::vector<uint64_t> counts;
  if (texts.empty()) return counts;
  // One encoder and one setting for the whole batch.
  auto encoder = current_encoder();
  if (!encoder) return encoder.failure();
  const bool ordinary = config_snapshot().ordinary_encoding;
  counts.reserve(texts.size());
  for (const auto& text : texts) counts.push_back(encoder.value()->count(text, ordinary));
  return counts;
}

}  // namespace velthorn::tokens
