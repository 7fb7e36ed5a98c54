// Token counting by value: a request names the encoding it counts with
// instead of switching the process-wide tokenizer setting.
//
// The encoders built here are kept for the life of the process, one per
// encoding, and shared by every counter of that encoding; counting only
// reads them, so any number of threads count at once, each in its own
// encoding, while the process setting stays whatever it was.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/tokenizer/tokenizer.hpp"

namespace velthorn::engine {

// What a count depends on: the canonical encoding name ("gpt2" is
// "r50k_base") and whether special-token texts are ordinary text.
struct TokenSetting {
  std::string encoding;
  bool ordinary = false;
};

// A counter of one setting, with the setting it counts in.
struct SettingCounter {
  TokenSetting setting;
  tokens::TokenCounter counter;
};

// The process-wide tokenizer setting in force now, its name made canonical.
TokenSetting process_token_setting();

// The counter of `encoding` (any supported name) and the special-token
// flag; fails with "unsupported tiktoken encoding: {}" for another name.
// The encoding's encoder is built on first use and then shared.
Result<SettingCounter> setting_counter(std::string_view encoding, bool ordinary);

}  // namespace velthorn::engine
