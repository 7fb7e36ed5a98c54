#include "core/tokenizer/tokenizer.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <system_error>
#include <thread>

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

uint64_t TokenCounter::count(std::string_view text) const { return encoder_->count(text, ordinary_, session_); }

uint64_t TokenCounter::new_session() {
  static std::atomic<uint64_t> sessions{0};
  return sessions.fetch_add(1, std::memory_order_relaxed) + 1;
}

TokenCounter TokenCounter::fresh() const {
  TokenCounter copy(*this);
  copy.session_ = new_session();
  return copy;
}

uint64_t TokenCounter::count_json(const JsonValue& value) const { return count(to_compact_json(value)); }

TokenizerConfig config_snapshot() { return config_store().snapshot(); }

Result<TokenCounter> current_counter() {
  if (auto counter = counter_store().get()) return counter->fresh();
  // First use: build the counter of the stored setting.
  std::unique_lock lock(configure_mutex());
  if (auto counter = counter_store().get()) return counter->fresh();
  Result<TokenCounter> built = build_counter(config_snapshot());
  if (!built) return built;
  counter_store().install(built.value());
  return built.value().fresh();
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

namespace {

// A batch is shared out among threads only when each gets at least this
// much text: starting a thread (and its memo) costs about what counting a
// few kilobytes does.
constexpr size_t kBytesPerThread = 64 * 1024;
constexpr size_t kMaxThreads = 8;

void count_run(const std::vector<std::string>& texts, size_t begin, size_t end, const TokenCounter& counter,
               uint64_t* counts) {
  for (size_t i = begin; i < end; ++i) counts[i] = counter.count(texts[i]);
}

}  // namespace

std::vector<uint64_t> count_tokens_batch(const std::vector<std::string>& texts, const TokenCounter& counter) {
  std::vector<uint64_t> counts(texts.size());
  size_t bytes = 0;
  for (const auto& text : texts) bytes += text.size();
  const size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
  const size_t threads = std::min({cores, kMaxThreads, std::max<size_t>(1, bytes / kBytesPerThread)});
  // Runs of about equal bytes, in order; runs[t] begins the t-th.
  std::vector<size_t> runs{0};
  for (size_t i = 0, seen = 0; i < texts.size() && runs.size() < threads; ++i) {
    seen += texts[i].size();
    if (seen * threads >= bytes * runs.size()) runs.push_back(i + 1);
  }
  runs.push_back(texts.size());
  // The calling thread counts the first run; a run whose thread cannot be
  // started (or failed) is counted by the calling thread afterwards.
  std::vector<char> done(runs.size() - 1, 0);
  std::vector<std::jthread> workers;  // joined however this scope is left
  workers.reserve(runs.size());
  for (size_t t = 1; t + 1 < runs.size(); ++t) {
    try {
      workers.emplace_back([&, t] {
        try {
          count_run(texts, runs[t], runs[t + 1], counter, counts.data());
          done[t] = 1;
        } catch (...) {
        }
      });
    } catch (const std::system_error&) {
      break;
    }
  }
  count_run(texts, runs[0], runs[1], counter, counts.data());
  workers.clear();
  for (size_t t = 1; t + 1 < runs.size(); ++t)
    if (!done[t]) count_run(texts, runs[t], runs[t + 1], counter, counts.data());
  return counts;
}

}  // namespace velthorn::tokens
