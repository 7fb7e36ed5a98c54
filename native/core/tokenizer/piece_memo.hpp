// Counts of the short pieces met so far in one count call, kept per thread.
// Tool JSON, code and prose repeat the same pieces over and over; a small
// cache that stays in the processor's cache answers them without touching
// the large rank table. Each count call starts afresh (entries carry the
// call's generation), so results never depend on earlier calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace velthorn::tokens {

class PieceMemo {
 public:
  static constexpr size_t kMaxPiece = 15;

  // The calling thread's memo, emptied for a new count call.
  static PieceMemo& begin_call() {
    thread_local std::unique_ptr<PieceMemo> memo;
    if (!memo) memo = std::make_unique<PieceMemo>();
    if (++memo->generation_ == 0) {
      std::memset(memo->entries_, 0, sizeof memo->entries_);
      memo->generation_ = 1;
    }
    return *memo;
  }

  // The count of the piece [p, p + n), 2 <= n <= kMaxPiece, computed by
  // `count` when it is not known yet. Bytes up to `limit` may be read.
  template <class Count>
  uint64_t count(const uint8_t* p, size_t n, const uint8_t* limit, Count&& compute) {
    uint64_t w[2] = {0, 0};
    if (limit - p >= 16) {
      std::memcpy(w, p, 16);
    } else {
      std::memcpy(w, p, n);
    }
    if (n < 8) {
      w[0] &= (uint64_t{1} << (8 * n)) - 1;
      w[1] = 0;
    } else {
      w[1] &= (uint64_t{1} << (8 * (n - 8))) - 1;
    }
    w[1] |= uint64_t{n} << 56;
    const uint64_t h = (w[0] * 0x9E3779B97F4A7C15ull) ^ (w[1] * 0xC2B2AE3D27D4EB4Full);
    Entry& e = entries_[(h ^ (h >> 29)) & (kEntries - 1)];
    if (e.generation == generation_ && e.lo == w[0] && e.hi == w[1]) return e.count;
    const uint64_t c = compute();
    e.lo = w[0];
    e.hi = w[1];
    e.generation = generation_;
    e.count = static_cast<uint32_t>(c);
    return c;
  }

 private:
  static constexpr size_t kEntries = 4096;
  struct Entry {
    uint64_t lo, hi;
    uint32_t generation, count;
  };
  Entry entries_[kEntries] = {};
  uint32_t generation_ = 0;
};

}  // namespace velthorn::tokens
