// Description truncation to a token budget.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/tokenizer/tokenizer.hpp"

namespace velthorn::tokens {

// The text itself, or its longest prefix within the budget, cut at the last
// space, followed by "...".
std::string truncate_description(std::string_view text, uint64_t max_tokens, const TokenCounter& counter);

}  // namespace velthorn::tokens
