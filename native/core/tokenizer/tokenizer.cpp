#include "core/tokenizer/tokenizer.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "core/json/text.hpp"
#include "core/settings/store.hpp"
#include "core/tokenizer/encoder.hpp"

namespace velthorn::tokens {

namespace {

SettingsStore<TokenizerConfig>& config_store() {
  static auto* store = new SettingsStore<TokenizerConfig>();
  return *store;
}

// The counter of the current setting: its built encoder and its flag,
// installed together. Counting copies it under the read lock and encodes
// without any lock, so a reconfiguration never waits for counts and a count
// keeps its encoder alive until it is done.
class CounterStore {
 public:
  std::optional<TokenCounter> get() const {
    std::shared_lock lock(mutex_);
    return counter_;
  }
  void install(TokenCounter counter) {
    std::optional<TokenCounter> old(std::move(counter));
    std::unique_lock lock(mutex_);
    counter_.swap(old);
  }  // the previous encoder is released after the lock

 private:
  mutable std::shared_mutex mutex_;
  std::optional<TokenCounter> counter_;
};

CounterStore& counter_store() {
  static auto* store = new CounterStore();
  return *store;
}

// Orders configurations (and the first build) against each other, so that
// the stored setting and the installed counter always agree.
std::mutex& configure_mutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

// Lowercases ASCII letters only, as the allowed-special setting is read.
std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

Result<TokenCounter> build_counter(const TokenizerConfig& config) {
  const std::string_view canonical = canonical_encoding(config.encoding);
  if (canonical.empty()) return value_error("unsupported tiktoken encoding: " + config.encoding);
  auto built = build_encoder(canonical);
  if (!built) return built.failure();
  return TokenCounter(std::move(built.value()), config.ordinary_encoding);
}

}  // namespace

uint64_t TokenCounter::count(std::string_view text) const { return encoder_->count(text, ordinary_); }
uint64_t TokenCounter::count_json(const JsonValue& value) const { return count(to_compact_json(value)); }

TokenizerConfig config_snapshot() { return config_store().snapshot(); }

Result<TokenCounter> current_counter() {
  if (auto counter = counter_store().get()) return std::move(*counter);
  // First use: build the counter of the stored setting.
  std::unique_lock lock(configure_mutex());
  if (auto counter = counter_store().get()) return std::move(*counter);
  Result<TokenCounter> built = build_counter(config_snapshot());
  if (built) counter_store().install(built.value());
  return built;
}

Status configure_tokenizer(std::optional<std::string> encoding, std::optional<std::string> allowed_special) {
  std::unique_lock lock(configure_mutex());
  TokenizerConfig config = config_snapshot();
  if (encoding) config.encoding = std::move(*encoding);
  if (allowed_special) config.ordinary_encoding = ascii_lower(*allowed_special) == "none";
  // The counter is built before anything is stored, so a name that cannot
  // be counted with never replaces a working setting.
  Result<TokenCounter> built = build_counter(config);
  if (!built) return built.failure();
  config_store().replace(std::move(config));
  counter_store().install(std::move(built).value());
  return ok_status();
}

uint64_t count_tokens(std::string_view text, const TokenCounter& counter) { return counter.count(text); }

uint64_t count_json_tokens(const JsonValue& value, const TokenCounter& counter) { return counter.count_json(value); }

std::vector<uint64_t> count_tokens_batch(const std::vector<std::string>& texts, const TokenCounter& counter) {
  std::vector<uint64_t> counts;
  counts.reserve(texts.size());
  for (const auto& text : texts) counts.push_back(counter.count(text));
  return counts;
}

}  // namespace velthorn::tokens
