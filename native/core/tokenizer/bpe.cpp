#include "core/tokenizer/bpe.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <functional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velthorn::tokens {

namespace {

// Pieces up to this many bytes merge with a linear scan over arrays on the
// stack (fastest for the short pieces of ordinary text); longer ones use a
// heap so that long runs stay O(n log n).
constexpr size_t kShortPiece = 96;
constexpr size_t kWholePiece = 32;

// Ranks are kept with their top bit flipped, as signed numbers in the same
// order (no rank reaches 2^31), so that kNoRank becomes INT32_MAX and the
// search for the lowest rank runs four lanes at a time with SSE2.
inline int32_t ordered(uint32_t rank) { return static_cast<int32_t>(rank ^ 0x80000000u); }
constexpr int32_t kNoOrdered = INT32_MAX;

// Index of the first lowest entry of r[0, n4) (n4 a multiple of 4), or
// n4 when every entry is kNoOrdered.
inline size_t first_lowest(const int32_t* r, size_t n4) {
#if defined(__SSE2__)
  __m128i low = _mm_set1_epi32(kNoOrdered);
  for (size_t i = 0; i < n4; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i));
    const __m128i gt = _mm_cmpgt_epi32(low, v);
    low = _mm_or_si128(_mm_and_si128(gt, v), _mm_andnot_si128(gt, low));
  }
  {
    // Horizontal minimum of the four lanes.
    __m128i s = _mm_shuffle_epi32(low, _MM_SHUFFLE(1, 0, 3, 2));
    __m128i gt = _mm_cmpgt_epi32(low, s);
    low = _mm_or_si128(_mm_and_si128(gt, s), _mm_andnot_si128(gt, low));
    s = _mm_shuffle_epi32(low, _MM_SHUFFLE(2, 3, 0, 1));
    gt = _mm_cmpgt_epi32(low, s);
    low = _mm_or_si128(_mm_and_si128(gt, s), _mm_andnot_si128(gt, low));
  }
  const int32_t best = _mm_cvtsi128_si32(low);
  if (best == kNoOrdered) return n4;
  const __m128i want = _mm_set1_epi32(best);
  for (size_t i = 0;; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i));
    const int mask = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(v, want)));
    if (mask) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#else
  size_t at = n4;
  int32_t best = kNoOrdered;
  for (size_t i = 0; i < n4; ++i)
    if (r[i] < best) best = r[i], at = i;
  return at;
#endif
}

// Whether all n bytes are ASCII, then every part starts as one byte.
inline bool ascii(const uint8_t* p, size_t n) {
  uint64_t any = 0, w;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::memcpy(&w, p + i, 8);
    any |= w;
  }
  for (; i < n; ++i) any |= p[i];
  return (any & 0x8080808080808080ull) == 0;
}

// The parts merging starts from: single bytes, or whole characters whose
// bytes are sure to merge first. Writes each part's rank (every part is a
// token) and start offset, and one more start: n; returns how many parts.
template <class Offset>
size_t first_parts(const RankTable& table, const uint8_t* p, size_t n, const uint8_t* limit, uint32_t* ids,
                   Offset* starts) {
  size_t m = 0;
  for (size_t i = 0; i < n; ++m) {
    size_t len = table.unit_len(p, i, n);
    uint32_t id = len == 1 ? table.byte_rank(p[i]) : table.rank(p + i, len, limit);
    if (id == kNoRank) {  // a unit is always a token; its bytes would do as well
      len = 1;
      id = table.byte_rank(p[i]);
    }
    ids[m] = id;
    starts[m] = static_cast<Offset>(i);
    i += len;
  }
  starts[m] = static_cast<Offset>(n);
  return m;
}

// Rank of parts i and i + 1 joined, from the bytes when both are one byte.
template <class Offset>
inline uint32_t first_join(const RankTable& table, const uint8_t* p, const uint32_t* ids, const Offset* starts,
                           size_t i) {
  const size_t at = starts[i];
  if (starts[i + 1] == at + 1 && starts[i + 2] == at + 2) return table.pair_rank(p[at], p[at + 1]);
  return table.join(ids[i], ids[i + 1]);
}

// Moves the entries [from + 1, m + 1) of a down by one, four at a time (a
// holds m + 4 entries at least): a handful of entries move, where a call
// of memmove costs more than the copy.
template <class T>
inline void close_gap(T* a, size_t from, size_t m) {
  static_assert(sizeof(T) == 4);
  for (size_t i = from; i < m; i += 4) {
#if defined(__SSE2__)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i + 1)));
#else
    T four[4];
    std::memcpy(four, a + i + 1, sizeof four);
    std::memcpy(a + i, four, sizeof four);
#endif
  }
}

uint64_t merge_short(const RankTable& table, const uint8_t* p, size_t n, const uint8_t* limit) {
  // The parts in order: ids[i] the rank of part i, rank[i] the rank of parts
  // i and i + 1 joined (none past the last part, or where the join is no
  // token). A merge drops one entry of each; the leftmost lowest rank is the
  // first lowest entry.
  alignas(16) int32_t rank[kShortPiece + 4];
  uint32_t ids[kShortPiece + 4];
  size_t m;
  if (ascii(p, n)) {
    m = n;
    for (size_t i = 0; i < n; ++i) ids[i] = table.byte_rank(p[i]);
    for (size_t i = 0; i + 1 < n; ++i) rank[i] = ordered(table.pair_rank(p[i], p[i + 1]));
  } else {
    uint8_t starts[kShortPiece + 2];
    m = first_parts(table, p, n, limit, ids, starts);
    for (size_t i = 0; i + 1 < m; ++i) rank[i] = ordered(first_join(table, p, ids, starts, i));
  }
  // Four empty entries past the last part: the scan reads up to the next
  // multiple of four and close_gap() pulls them down.
  rank[m - 1] = kNoOrdered;
  for (size_t i = m; i < m + 4; ++i) {
    rank[i] = kNoOrdered;
    ids[i] = 0;
  }
  while (m > 1) {
    const size_t n4 = (m + 3) & ~size_t{3};
    const size_t at = first_lowest(rank, n4);
    if (at == n4) break;
    // Part `at` becomes the token of that rank; the part after it goes.
    ids[at] = static_cast<uint32_t>(rank[at]) ^ 0x80000000u;
    --m;
    close_gap(ids, at + 1, m);
    close_gap(rank, at + 1, m);
    rank[m] = kNoOrdered;
    rank[at] = at + 1 < m ? ordered(table.join(ids[at], ids[at + 1])) : kNoOrdered;
    if (at > 0) rank[at - 1] = ordered(table.join(ids[at - 1], ids[at]));
  }
  return m;
}

uint64_t merge_long(const RankTable& table, const uint8_t* p, size_t n, const uint8_t* limit) {
  // The parts form a linked list over their first indexes; next[i] == m
  // ends it. ids[i]: the rank of part i; rank[i]: that of part i joined
  // with the next.
  std::vector<uint32_t> ids(n + 1), starts(n + 2);
  const size_t m = first_parts(table, p, n, limit, ids.data(), starts.data());
  std::vector<uint32_t> next(m), prev(m), rank(m, kNoRank);
  std::vector<uint8_t> alive(m, 1);
  // Entries (rank << 32 | index): the smallest is the lowest rank, leftmost.
  std::vector<uint64_t> heap;
  heap.reserve(m);
  for (size_t i = 0; i < m; ++i) {
    next[i] = static_cast<uint32_t>(i + 1);
    prev[i] = static_cast<uint32_t>(i == 0 ? 0 : i - 1);
    if (i + 1 < m) rank[i] = first_join(table, p, ids.data(), starts.data(), i);
    if (rank[i] != kNoRank) heap.push_back((uint64_t{rank[i]} << 32) | i);
  }
  std::make_heap(heap.begin(), heap.end(), std::greater<>());
  auto refresh = [&](uint32_t i) {
    // The pair of part i and the part j after it, if there is one.
    const uint32_t j = next[i];
    rank[i] = j < m ? table.join(ids[i], ids[j]) : kNoRank;
    if (rank[i] != kNoRank) {
      heap.push_back((uint64_t{rank[i]} << 32) | i);
      std::push_heap(heap.begin(), heap.end(), std::greater<>());
    }
  };
  uint64_t parts = m;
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
    ids[i] = rank[i];
    next[i] = next[j];
    if (next[j] < m) prev[next[j]] = i;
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
  if (n <= kShortPiece) return merge_short(table, p, n, limit);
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
