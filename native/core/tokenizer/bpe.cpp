#include "core/tokenizer/bpe.hpp"

#include <algorithm>
#include <functional>
#include <vector>

namespace velthorn::tokens {

namespace {

// Pieces up to this many bytes merge with a linear scan over arrays on the
// stack (fastest for the short pieces of ordinary text); longer ones use a
// heap so that long runs stay O(n log n).
constexpr size_t kShortPiece = 96;

uint64_t merge_short(const RankTable& table, const uint8_t* p, size_t n, const uint8_t* limit) {
  // start[i]: offset of part i; start[m] == n. rank[i]: rank of parts i and
  // i + 1 joined, for i < m - 1.
  uint32_t start[kShortPiece + 1];
  uint32_t rank[kShortPiece];
  size_t m = n;
  for (size_t i = 0; i <= n; ++i) start[i] = static_cast<uint32_t>(i);
  for (size_t i = 0; i + 1 < n; ++i) rank[i] = table.rank(p + i, 2, limit);
  while (m > 1) {
    uint32_t best = kNoRank;
    size_t at = 0;
    for (size_t i = 0; i + 1 < m; ++i) {
      if (rank[i] < best) {
        best = rank[i];
        at = i;
      }
    }
    if (best == kNoRank) break;
    // Join parts `at` and `at + 1`.
    for (size_t i = at + 1; i < m; ++i) start[i] = start[i + 1];
    for (size_t i = at + 1; i + 1 < m - 1; ++i) rank[i] = rank[i + 1];
    --m;
    if (at + 1 < m) rank[at] = table.rank(p + start[at], start[at + 2] - start[at], limit);
    if (at > 0) rank[at - 1] = table.rank(p + start[at - 1], start[at + 1] - start[at - 1], limit);
  }
  return m;
}

uint64_t merge_long(const RankTable& table, const uint8_t* p, size_t n, const uint8_t* limit) {
  // Parts form a linked list over their start offsets; next[i] == n ends it.
  std::vector<uint32_t> next(n + 1), prev(n + 1), rank(n + 1, kNoRank);
  std::vector<uint8_t> alive(n + 1, 1);
  for (size_t i = 0; i <= n; ++i) {
    next[i] = static_cast<uint32_t>(i + 1);
    prev[i] = static_cast<uint32_t>(i == 0 ? 0 : i - 1);
  }
  // Entries (rank << 32 | start): the smallest is the lowest rank, leftmost.
  std::vector<uint64_t> heap;
  heap.reserve(n);
  for (size_t i = 0; i + 1 < n; ++i) {
    rank[i] = table.rank(p + i, 2, limit);
    if (rank[i] != kNoRank) heap.push_back((uint64_t{rank[i]} << 32) | i);
  }
  std::make_heap(heap.begin(), heap.end(), std::greater<>());
  uint64_t parts = n;
  auto refresh = [&](uint32_t i) {
    const uint32_t j = next[i];
    rank[i] = j < n && next[j] <= n ? table.rank(p + i, next[j] - i, limit) : kNoRank;
    if (j >= n) rank[i] = kNoRank;
    if (rank[i] != kNoRank) {
      heap.push_back((uint64_t{rank[i]} << 32) | i);
      std::push_heap(heap.begin(), heap.end(), std::greater<>());
    }
  };
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), std::greater<>());
    const uint64_t top = heap.back();
    heap.pop_back();
    const uint32_t i = static_cast<uint32_t>(top);
    // Entries go stale when their part merged away or its pair changed (a
    // pair only grows, so an unchanged rank means an unchanged pair).
    if (!alive[i] || rank[i] != static_cast<uint32_t>(top >> 32)) continue;
    const uint32_t j = next[i];
    alive[j] = 0;
    next[i] = next[j];
    if (next[j] <= n) prev[next[j]] = i;
    --parts;
    refresh(i);
    if (i > 0) refresh(prev[i]);
  }
  return parts;
}

}  // namespace

uint64_t count_piece_tokens(const RankTable& table, const uint8_t* p, size_t n, const uint8_t* limit) {
  if (n <= 1) return n;
  if (table.rank(p, n, limit) != kNoRank) return 1;
  if (n <= kShortPiece) return merge_short(table, p, n, limit);
  return merge_long(table, p, n, limit);
}

}  // namespace velthorn::tokens
