// Token counting with the published byte-pair encodings.
//
// Two process-wide stores, each behind its own reader/writer lock: the
// tokenizer setting (encoding name, ordinary-encoding flag) and the built
// encoder. The encoder is built on the first count and rebuilt by every
// reconfiguration; counting only reads it, so any number of threads may
// count at once without the interpreter lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/result.hpp"

namespace velthorn::tokens {

struct TokenizerConfig {
  std::string encoding = "cl100k_base";
  // true: special-token texts are ordinary text; false: each counts as one token.
  bool ordinary_encoding = false;
};

TokenizerConfig config_snapshot();

class Encoder;

// One encoder and one setting, taken once when a call starts: every count
// of that call uses them, whatever another thread configures meanwhile.
// The counts of one counter (and its copies) share a memo of the pieces
// their texts have in common, on each thread that counts with it.
class TokenCounter {
 public:
  TokenCounter(std::shared_ptr<const Encoder> encoder, bool ordinary)
      : encoder_(std::move(encoder)), ordinary_(ordinary), session_(new_session()) {}
  uint64_t count(std::string_view text) const;
  // The compact JSON text of the value.
  uint64_t count_json(const JsonValue& value) const;
  // A copy that shares nothing memoised with this counter (one per call).
  TokenCounter fresh() const;

 private:
  // Never 0, never repeated: a thread's memo tells counters apart by it.
  static uint64_t new_session();

  std::shared_ptr<const Encoder> encoder_;
  bool ordinary_;
  uint64_t session_;
};

// The configured encoder (built on first use) and setting.
Result<TokenCounter> current_counter();
// Changes the given parts of the setting and installs the encoder of the
// encoding. An unsupported encoding fails with "unsupported tiktoken
// encoding: {}" and changes nothing. allowed_special "none" (in any ASCII
// case) makes special-token texts ordinary text; any other text makes each
// a single token.
Status configure_tokenizer(std::optional<std::string> encoding, std::optional<std::string> allowed_special);

// The Python-facing counts: one counter for the whole call. A large batch
// is shared out among threads, each counting a run of texts in order.
uint64_t count_tokens(std::string_view text, const TokenCounter& counter);
uint64_t count_json_tokens(const JsonValue& value, const TokenCounter& counter);
std::vector<uint64_t> count_tokens_batch(const std::vector<std::string>& texts, const TokenCounter& counter);

}  // namespace velthorn::tokens
