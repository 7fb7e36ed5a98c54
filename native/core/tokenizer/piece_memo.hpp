// Counts of the pieces met so far in one counting call, kept per thread.
// Tool JSON, code, prose and text in any language repeat the same pieces
// over and over, and so do the texts of one call (the chunks of a catalog,
// a batch of short texts): a small cache that stays in the processor's
// cache answers them without merging again. Short pieces are keyed by their
// bytes; longer ones (words of scripts with multi-byte letters) by a hash,
// confirmed against their earlier occurrence in the same text, which lives
// as long as that text is being counted.
//
// Entries carry the generation of the text that stored them. A call (a
// session: one counter, so one encoder) starts at a new generation, so
// results never depend on earlier calls; short pieces are then known from
// any text of the session, long ones only from the current text, so no
// entry ever points into a text that is gone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/tokenizer/rank_table.hpp"

namespace velthorn::tokens {

class PieceMemo {
 public:
  // Pieces longer than this are merged each time: they are rare, and their
  // merging outweighs a lookup by far anyway.
  static constexpr size_t kMaxPiece = 255;

  // The calling thread's memo, set to count a new text of the session
  // `session` (a number that names one counter and no other). A session
  // other than the last one this thread counted for forgets everything.
  static PieceMemo& begin_text(uint64_t session) {
    thread_local std::unique_ptr<PieceMemo> memo;
    if (!memo) memo = std::make_unique<PieceMemo>();
    memo->next_text(session);
    return *memo;
  }

  struct Entry {
    uint64_t lo, hi;
    const uint8_t* at;  // the piece's bytes in this call's text (long pieces)
    uint32_t generation, count;
  };
  // Where a piece is kept: its key and its entry.
  struct Key {
    uint64_t lo, hi;
    Entry* entry;
  };

  // The key of the piece [p, p + n), 2 <= n <= kMaxPiece. Bytes up to
  // `limit` may be read.
  Key key(const uint8_t* p, size_t n, const uint8_t* limit) {
    uint64_t lo, hi;
    if (n <= 16) {
      // The bytes themselves, with the length in the top byte of `hi`.
      uint64_t w[2];
      if (limit - p >= 16) {
        std::memcpy(w, p, 16);
      } else if (n > 8) {
        std::memcpy(&w[0], p, 8);
        w[1] = low_bytes(p + 8, n - 8);
      } else {
        w[0] = low_bytes(p, n);
        w[1] = 0;
      }
      // Masked by table: a branch on the length is mispredicted often.
      lo = w[0] & kKeepBytes[n].lo;
      hi = (w[1] & kKeepBytes[n].hi) | (uint64_t{n} << 56);
    } else {
      lo = long_hash(p, n);
      hi = uint64_t{n} << 56;
    }
    const uint64_t h = (lo * 0x9E3779B97F4A7C15ull) ^ (hi * 0xC2B2AE3D27D4EB4Full);
    return {lo, hi, &entries_[(h ^ (h >> 29)) & (kEntries - 1)]};
  }

  // Starts loading the entry of a key without waiting for it.
  static void prefetch(const Key& key) { __builtin_prefetch(key.entry, 1); }

  // The count of the piece [p, p + n) of `key`, or null when it is not
  // known yet.
  const uint32_t* find(const Key& key, const uint8_t* p, size_t n) const {
    const Entry& e = *key.entry;
    if (e.lo == key.lo && e.hi == key.hi &&
        (n <= 16 ? e.generation >= session_start_ : e.generation == generation_ && std::memcmp(e.at, p, n) == 0))
      return &e.count;
    return nullptr;
  }

  // Keeps the count of the piece at p of `key` (in the text being counted).
  void store(const Key& key, const uint8_t* p, uint64_t count) {
    Entry& e = *key.entry;
    e.lo = key.lo;
    e.hi = key.hi;
    e.at = p;
    e.generation = generation_;
    e.count = static_cast<uint32_t>(count);
  }

 private:
  static constexpr size_t kEntries = 8192;

  void next_text(uint64_t session) {
    if (++generation_ == 0) {
      std::memset(entries_, 0, sizeof entries_);
      generation_ = 1;
      session_start_ = 1;
    }
    if (session != session_) {
      session_ = session;
      session_start_ = generation_;
    }
  }

  // The bits of the first n bytes of sixteen, as two words, for n <= 16.
  struct Mask {
    uint64_t lo, hi;
  };
  static constexpr auto kKeepBytes = [] {
    std::array<Mask, 17> masks{};
    for (size_t n = 0; n <= 16; ++n) {
      masks[n].lo = n >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * n)) - 1;
      masks[n].hi = n >= 16 ? ~uint64_t{0} : n <= 8 ? 0 : (uint64_t{1} << (8 * (n - 8))) - 1;
    }
    return masks;
  }();

  // n > 16: whole words, then the last eight bytes (overlapping).
  static uint64_t long_hash(const uint8_t* p, size_t n) {
    uint64_t h = n * 0x9E3779B97F4A7C15ull;
    uint64_t w;
    size_t i = 0;
    for (; i + 8 < n; i += 8) {
      std::memcpy(&w, p + i, 8);
      h = (h ^ w) * 0xFF51AFD7ED558CCDull;
      h ^= h >> 32;
    }
    std::memcpy(&w, p + n - 8, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 29);
  }

  Entry entries_[kEntries] = {};
  uint32_t generation_ = 0;      // of the text being counted
  uint32_t session_start_ = 1;   // of the session's first text
  uint64_t session_ = 0;         // 0: none yet
};

}  // namespace velthorn::tokens
