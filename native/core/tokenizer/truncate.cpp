#include "core/tokenizer/truncate.hpp"

#include <vector>

namespace velthorn::tokens {

namespace {

constexpr std::string_view kEllipsis = "...";

// Byte offsets of every code point start, plus the text's end.
std::vector<size_t> code_point_offsets(std::string_view text) {
  std::vector<size_t> offsets;
  offsets.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) offsets.push_back(i);
  offsets.push_back(text.size());
  return offsets;
}

}  // namespace

std::string truncate_description(std::string_view text, uint64_t max_tokens, const TokenCounter& counter) {
  if (text.empty()) return {};
  if (counter.count(text) <= max_tokens) return std::string(text);
  const uint64_t ellipsis = counter.count(kEllipsis);
  if (ellipsis >= max_tokens) return std::string(kEllipsis);
  const uint64_t budget = max_tokens - ellipsis;

  // Largest prefix, in code points, whose count fits the budget.
  const std::vector<size_t> offsets = code_point_offsets(text);
  size_t low = 0, high = offsets.size() - 1;
  while (low < high) {
    const size_t mid = low + (high - low + 1) / 2;
    if (counter.count(text.substr(0, offsets[mid])) <= budget) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  std::string prefix(text.substr(0, offsets[low]));
  // A space at the very start is no word boundary to cut at.
  const size_t space = prefix.rfind(' ');
  if (space != std::string::npos && space > 0) prefix.resize(space);
  prefix += kEllipsis;
  return prefix;
}

}  // namespace velthorn::tokens
