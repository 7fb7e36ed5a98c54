#include "core/engine/token_setting.hpp"

#include <map>
#include <memory>
#include <mutex>

#include "core/tokenizer/encoder.hpp"

namespace velthorn::engine {

namespace {

// The built encoders, by canonical name. An encoder is built outside the
// lock (it takes a while) and the first one stored wins, so two threads
// asking for a new encoding at once never block counts in others.
class EncoderShelf {
 public:
  Result<std::shared_ptr<const tokens::Encoder>> get(std::string_view canonical) {
    {
      std::lock_guard lock(mutex_);
      if (auto found = encoders_.find(canonical); found != encoders_.end()) return found->second;
    }
    auto built = tokens::build_encoder(canonical);
    if (!built) return built.failure();
    std::lock_guard lock(mutex_);
    return encoders_.emplace(std::string(canonical), std::move(built).value()).first->second;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const tokens::Encoder>, std::less<>> encoders_;
};

EncoderShelf& shelf() {
  static auto* encoders = new EncoderShelf();  // kept to the end of the process
  return *encoders;
}

}  // namespace

TokenSetting process_token_setting() {
  tokens::TokenizerConfig config = tokens::config_snapshot();
  std::string_view canonical = tokens::canonical_encoding(config.encoding);
  // The stored setting only ever holds a name an encoder was built for.
  return {std::string(canonical.empty() ? std::string_view(config.encoding) : canonical), config.ordinary_encoding};
}

Result<SettingCounter> setting_counter(std::string_view encoding, bool ordinary) {
  std::string_view canonical = tokens::canonical_encoding(encoding);
  if (canonical.empty()) return value_error("unsupported tiktoken encoding: " + std::string(encoding));
  auto encoder = shelf().get(canonical);
  if (!encoder) return encoder.failure();
  return SettingCounter{{std::string(canonical), ordinary}, tokens::TokenCounter(std::move(encoder).value(), ordinary)};
}

}  // namespace velthorn::engine
