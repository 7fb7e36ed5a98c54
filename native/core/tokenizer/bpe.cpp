#include "core/tokenizer/bpe.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velthorn::tokens {

namespace {

// Pieces up to this many bytes merge with a linear scan over arrays on the
// stack: fastest for the short pieces of ordinary text, and for the long
// words of scripts written without spaces it touches less memory than a
// heap. Longer ones use a heap so that long runs stay O(n log n). Pieces
// up to kCommonPiece bytes (nearly all) use arrays of their own size, which
// keep the stack the scan touches small.
constexpr size_t kShortPiece = 255;
constexpr size_t kCommonPiece = 96;
constexpr size_t kWholePiece = 32;

// The short merge keeps, for each part, its join with the next part as one
// number: the join's rank above the part's offset (8 bits), none as
// kNoJoin. The lowest number is the lowest rank and, among equal ranks,
// the leftmost part, so one pass over the numbers finds the next merge,
// with no second search for its place (an unpredictable branch per merge).
// The table generator keeps ranks below 2^23, so the numbers stay positive.
static_assert(kShortPiece < 256);
constexpr int32_t kNoJoin = INT32_MAX;
inline int32_t join_key(uint32_t rank, size_t at) {
  return rank == kNoRank ? kNoJoin : static_cast<int32_t>((rank << 8) | at);
}

// The lowest of j[0, n16) (n16 a multiple of 16), kNoJoin when all are
// none. Sixteen at a time: most pieces take one round, so the loop's end
// is no branch to mispredict.
inline int32_t lowest(const int32_t* j, size_t n16) {
#if defined(__SSE2__)
  auto min = [](__m128i a, __m128i b) {
    const __m128i gt = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(gt, b), _mm_andnot_si128(gt, a));
  };
  auto at = [&](size_t i) { return _mm_load_si128(reinterpret_cast<const __m128i*>(j + i)); };
  __m128i low = _mm_set1_epi32(kNoJoin);
  for (size_t i = 0; i < n16; i += 16) low = min(low, min(min(at(i), at(i + 4)), min(at(i + 8), at(i + 12))));
  low = min(low, _mm_shuffle_epi32(low, _MM_SHUFFLE(1, 0, 3, 2)));
  low = min(low, _mm_shuffle_epi32(low, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(low);
#else
  int32_t best = kNoJoin;
  for (size_t i = 0; i < n16; ++i) best = std::min(best, j[i]);
  return best;
#endif
}

template <int Step>
constexpr std::array<uint8_t, kShortPiece + 1> offsets_by() {
  std::array<uint8_t, kShortPiece + 1> a{};
  for (size_t i = 0; i <= kShortPiece; ++i) a[i] = static_cast<uint8_t>(static_cast<int>(i) + Step);
  return a;
}
constexpr auto kSuccessors = offsets_by<1>();
constexpr auto kPredecessors = offsets_by<-1>();

// Both merges start from the parts the table names: single bytes, or two
// bytes or a whole character where those are sure to merge first.
//
// Parts are named by the number of the unit they start with; unit u covers
// the bytes from at[u] (at[units] == n). join[u]: the join of part u with
// the part after it (see join_key); none when there is no next part, when
// the join is no token, or when u no longer starts a part. Nothing moves on
// a merge. Counting units rather than bytes keeps the arrays the search for
// the lowest join goes over short.
template <size_t kMax>
uint64_t merge_short(const RankTable& table, const uint8_t* p, size_t n, const uint8_t* limit) {
  alignas(16) int32_t join[kMax + 16];
  uint8_t next[kMax + 1], prev[kMax + 1], at[kMax + 1];
  size_t units = 0;
  for (size_t i = 0; i < n; i += table.unit_len(p, i, n)) at[units++] = static_cast<uint8_t>(i);
  at[units] = static_cast<uint8_t>(n);
  for (size_t u = 0; u + 1 < units; ++u) join[u] = join_key(table.rank(p + at[u], at[u + 2] - at[u], limit), u);
  // Copies and fills of a fixed size: a length known only at run time
  // costs a mispredicted branch on many pieces.
  std::memcpy(next, kSuccessors.data(), kMax + 1);
  std::memcpy(prev, kPredecessors.data(), kMax + 1);
  const size_t n16 = (units + 15) & ~size_t{15};
  std::fill_n(join + units - 1, 16, kNoJoin);  // n16 - (units - 1) <= 16
  uint64_t parts = units;
  for (;;) {
    const int32_t best = lowest(join, n16);
    if (best == kNoJoin) break;
    // Join part u with the next one, v; w follows them.
    const size_t u = static_cast<size_t>(best) & 255;
    const size_t v = next[u];
    const size_t w = next[v];
    join[v] = kNoJoin;
    next[u] = static_cast<uint8_t>(w);
    prev[w] = static_cast<uint8_t>(u);  // prev[units] is never read
    --parts;
    join[u] = w < units ? join_key(table.rank(p + at[u], at[next[w]] - at[u], limit), u) : kNoJoin;
    if (u > 0) {
      const size_t q = prev[u];
      join[q] = join_key(table.rank(p + at[q], at[w] - at[q], limit), q);
    }
  }
  return parts;
}

uint64_t merge_long(const RankTable& table, const uint8_t* p, size_t n, const uint8_t* limit) {
  // Parts form a linked list over their start offsets; next[i] == n ends it.
  std::vector<uint32_t> next(n + 1), prev(n + 1), rank(n + 1, kNoRank);
  std::vector<uint8_t> alive(n + 1, 1);
  // Entries (rank << 32 | start): the smallest is the lowest rank, leftmost.
  std::vector<uint64_t> heap;
  heap.reserve(n);
  uint64_t parts = 0;
  for (size_t i = 0, before = 0; i < n; ++parts) {
    const size_t len = table.unit_len(p, i, n);
    prev[i] = static_cast<uint32_t>(before);
    next[i] = static_cast<uint32_t>(i + len);
    for (size_t k = i + 1; k < i + len; ++k) alive[k] = 0;
    before = i;
    i += len;
  }
  for (size_t i = 0; i < n; i = next[i]) {
    const size_t j = next[i];
    if (j < n) rank[i] = table.rank(p + i, next[j] - i, limit);
    if (rank[i] != kNoRank) heap.push_back((uint64_t{rank[i]} << 32) | i);
  }
  std::make_heap(heap.begin(), heap.end(), std::greater<>());
  auto refresh = [&](uint32_t i) {
    // The pair of part i and the part j after it, if there is one.
    const uint32_t j = next[i];
    rank[i] = j < n ? table.rank(p + i, next[j] - i, limit) : kNoRank;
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

// A stretch of a piece that merging never crosses.
uint64_t count_stretch(const RankTable& table, const uint8_t* p, size_t n, const uint8_t* limit,
                       bool whole_checked) {
  if (n == 1) return 1;
  if (n == 2) return table.pair_rank(p[0], p[1]) == kNoRank ? 2 : 1;
  if (!whole_checked && table.rank(p, n, limit) != kNoRank) return 1;
  if (n == 3) {
    // Not a token itself: either pair that is a token merges first and
    // leaves two parts, else the three bytes stay apart.
    return table.pair_rank(p[0], p[1]) == kNoRank && table.pair_rank(p[1], p[2]) == kNoRank ? 3 : 2;
  }
  if (n <= kCommonPiece) return merge_short<kCommonPiece>(table, p, n, limit);
  if (n <= kShortPiece) return merge_short<kShortPiece>(table, p, n, limit);
  return merge_long(table, p, n, limit);
}

}  // namespace

uint64_t count_piece_tokens(const RankTable& table, const uint8_t* p, size_t n, const uint8_t* limit) {
  if (n <= 1) return n;
  if (table.rank(p, n, limit) != kNoRank) return 1;
  // Short pieces merge whole: looking for spots to split them at costs
  // about what it could save.
  if (n <= kWholePiece) return count_stretch(table, p, n, limit, true);
  // Where no part can ever span a spot, merging never crosses it, so the
  // stretches between such spots merge on their own (merges on either side
  // never change the candidate pairs of the other).
  uint64_t total = 0;
  size_t start = 0;
  for (size_t i = 1; i < n; ++i) {
    if (!table.may_span(p, n, i)) {
      total += count_stretch(table, p + start, i - start, limit, false);
      start = i;
    }
  }
  return total + count_stretch(table, p + start, n - start, limit, start == 0);
}

}  // namespace velthorn::tokens
