// Read-only view of an embedded rank table (laid out at build time by
// tools/embed_encodings.py): token bytes -> rank. Tokens are kept in buckets
// by their first two bytes, each an open-addressing table with slots ordered
// by home slot, so a lookup is a hash and a short forward scan within the
// few kilobytes of its bucket: a text in one script reads a small part of
// the table, which stays in the processor's caches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velthorn::tokens {

inline constexpr uint32_t kNoRank = 0xFFFFFFFFu;

// The n <= 8 bytes at p as the low bytes of a word (the rest zero), reading
// none past them: for the last pieces of a text. Two overlapping loads
// instead of a copy of n bytes, which is a library call. Kept out of line:
// inlined, it makes the lookups too large for the merge loop to inline
// them.
[[gnu::noinline]] inline uint64_t low_bytes(const uint8_t* p, size_t n) {
  if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    return a | (uint64_t{b} << (8 * (n - 4)));
  }
  if (n == 0) return 0;
  return p[0] | (uint64_t{p[n / 2]} << (8 * (n / 2))) | (uint64_t{p[n - 1]} << (8 * (n - 1)));
}

class RankTable {
 public:
  static constexpr uint64_t kHomeMul = 0x9E3779B97F4A7C15ull;
  static constexpr uint64_t kHashMul = 0xFF51AFD7ED558CCDull;
  static constexpr uint64_t kFilterMul = 0xC4CEB9FE1A85EC53ull;
  static constexpr uint64_t kTripleMul = 0xD6E8FEB86659FD93ull;

  // Validates the header; false when the blob is not a table of this layout.
  bool attach(const uint8_t* blob, size_t size);
  uint32_t token_count() const { return token_count_; }

  // Whether the bytes a, b occur next to each other inside any token. When
  // they do not, no part of the merging ever spans them.
  bool joinable(uint8_t a, uint8_t b) const {
    const uint32_t i = a | (uint32_t{b} << 8);
    return (joins_[i >> 3] >> (i & 7)) & 1;
  }

  // Whether a part of the merging may ever span the spot between p[b - 1]
  // and p[b] of the piece [p, p + n) (0 < b < n). Every part is a token of
  // the piece, so one spanning the spot is the two bytes around it, or holds
  // one of the three-byte strings around it. False answers are exact; true
  // ones may be wrong (the sets are hashed), which only costs speed.
  bool may_span(const uint8_t* p, size_t n, size_t b) const {
    if (!joinable(p[b - 1], p[b])) return false;
    if (pair_rank(p[b - 1], p[b]) != kNoRank) return true;
    if (b >= 2 && has_triple(p[b - 2], p[b - 1], p[b])) return true;
    return b + 1 < n && has_triple(p[b - 1], p[b], p[b + 1]);
  }

  // Bytes of the part that starts at p[i] when merging of the stretch
  // [p, p + n) begins: a whole character where merging it first changes
  // nothing (its bytes merge into one token before anything joins them to
  // a neighbour, given the bytes just before and after it), else the two
  // bytes lead_pair_len allows, else one byte.
  // (Inlined always: called once per unit in the merge loop.)
  [[gnu::always_inline]] size_t unit_len(const uint8_t* p, size_t i, size_t n) const {
    const uint8_t b = p[i];
    if (b < 0x80) return lead_pair_len(p, i, n);
    if (b < 0xC2) return 1;
    const size_t lead = lead_pair_len(p, i, n);
    if (b >= 0xF0) return lead;
    const size_t len = b < 0xE0 ? 2 : 3;
    if (i + len > n || (p[i + 1] & 0xC0) != 0x80) return 1;
    uint32_t cp;
    if (len == 2) {
      if (lead == 2) return 2;
      cp = ((b & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu);
    } else {
      if ((p[i + 2] & 0xC0) != 0x80) return lead;
      cp = ((b & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
      if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return lead;
      if (lead == 2 && completes_first(cp, p, i, n)) return 3;
    }
    return in_mask(units_ + (cp >> 8) * 32, cp & 0xFF) && whole_at(p, i, len, n) ? len : lead;
  }

  // Whether the last byte of the three-byte character U+cp at p[i], whose
  // first two bytes are one part, joins them before anything else, given
  // the bytes just before and after the character.
  bool completes_first(uint32_t cp, const uint8_t* p, size_t i, size_t n) const {
    const uint32_t masks = char_rules_[cp];
    return masks != 0 && clear_of(char_masks_ + 64 * (masks - 1), p, i, 3, n);
  }

  // 2 when the byte p[i] (a lead byte, or ASCII) and the byte after it
  // merge before either joins anything else, given the bytes just before
  // and after them (no token ranked before theirs could join them there),
  // else 1.
  size_t lead_pair_len(const uint8_t* p, size_t i, size_t n) const {
    if (i + 1 >= n) return 1;
    const uint32_t masks = leads_[p[i] | (uint32_t{p[i + 1]} << 8)];
    return masks != 0 && clear_of(lead_masks_ + 64 * (masks - 1), p, i, 2, n) ? 2 : 1;
  }

  // Rank of the two bytes a, b (a direct table: the most frequent lookup).
  uint32_t pair_rank(uint8_t a, uint8_t b) const { return pairs_[a | (uint32_t{b} << 8)].rank; }

  // Rank of the bytes [p, p + n), or kNoRank. Bytes up to `limit` may be
  // read (never past it); n >= 1.
  uint32_t rank(const uint8_t* p, size_t n, const uint8_t* limit) const {
    if (n == 2) return pair_rank(p[0], p[1]);
    if (n <= 7) return find(bucket_of(p, n), short_key(p, n, limit), nullptr, n);
    if (n > 255) return kNoRank;
    return find(bucket_of(p, n), long_key(p, n, limit), p, n);
  }

  // Starts loading what rank(p, n, limit) reads for 3 <= n <= 255, without
  // waiting for it. A text's pieces are looked up one after another, most
  // of them in memory the processor's caches no longer hold; requested
  // together, the loads of several pieces overlap.
  void prefetch(const uint8_t* p, size_t n, const uint8_t* limit) const {
    const uint32_t bucket = bucket_of(p, n);
    const uint64_t key = n <= 7 ? short_key(p, n, limit) : long_key(p, n, limit);
    // Without branches: a bucket of no slots (bits 0) prefetches its first.
    const uint32_t bits = bucket & 31;
    __builtin_prefetch(slots_ + (bucket >> 5) + home_of(key, bits));
    __builtin_prefetch(filters_ + (bucket >> 5) + (filter_bit_of(key, bits) >> 3));
  }

 private:
  // Per two-byte string: its rank, and the bucket of the longer tokens
  // starting with it (first slot << 5 | bits; 0 when there is none).
  struct Pair {
    uint32_t rank;
    uint32_t bucket;
  };

  uint32_t bucket_of(const uint8_t* p, size_t n) const { return pairs_[p[0] | (n > 1 ? uint32_t{p[1]} << 8 : 0)].bucket; }

  struct Slot {
    uint64_t key;
    uint32_t rank;
    uint32_t offset;
  };

  // n <= 7: the bytes themselves, with the length in the top byte.
  static uint64_t short_key(const uint8_t* p, size_t n, const uint8_t* limit) {
    uint64_t w;
    if (limit - p >= 8) {
      std::memcpy(&w, p, 8);
      w &= (uint64_t{1} << (8 * n)) - 1;
    } else {
      w = low_bytes(p, n);
    }
    return w | (uint64_t{n} << 56);
  }

  // The tail word is read whole where the text allows and masked, which
  // gives the zero-padded word the table was laid out with.
  static uint64_t long_key(const uint8_t* p, size_t n, const uint8_t* limit) {
    uint64_t h = uint64_t{n} * kHomeMul;
    size_t off = 0;
    uint64_t w;
    for (; off + 8 <= n; off += 8) {
      std::memcpy(&w, p + off, 8);
      h = (h ^ w) * kHashMul;
      h ^= h >> 29;
    }
    if (off < n) {
      const size_t tail = n - off;
      if (limit - (p + off) >= 8) {
        std::memcpy(&w, p + off, 8);
        w &= (uint64_t{1} << (8 * tail)) - 1;
      } else {
        w = low_bytes(p + off, tail);
      }
      h = (h ^ w) * kHashMul;
      h ^= h >> 29;
    }
    return (h & ((uint64_t{1} << 56) - 1)) | (uint64_t{n} << 56);
  }

  // Whether the n bytes at a and b are equal (n >= 8): two overlapping
  // words up to 16 bytes.
  static bool same_bytes(const uint8_t* a, const uint8_t* b, size_t n) {
    if (n > 16) return std::memcmp(a, b, n) == 0;
    uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&a1, a + n - 8, 8);
    std::memcpy(&b1, b + n - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }

  static bool in_mask(const uint8_t* mask, uint32_t x) { return (mask[x >> 3] >> (x & 7)) & 1; }

  // Whether the bytes beside the `width` bytes at p[i] of [p, p + n) are
  // named by neither mask of a pair (the first for the byte before, the
  // second for the byte after); a missing neighbour is never named.
  static bool clear_of(const uint8_t* masks, const uint8_t* p, size_t i, size_t width, size_t n) {
    if (i > 0 && in_mask(masks, p[i - 1])) return false;
    return i + width >= n || !in_mask(masks + 32, p[i + width]);
  }

  // Whether the character of len bytes at p[i] stays apart from its
  // neighbours in [p, p + n) until it is one part: no token is some bytes
  // before it followed by a proper start of it, or its last byte followed
  // by some bytes after it (a token starting with its last two bytes rules
  // it out in the units table already).
  bool whole_at(const uint8_t* p, size_t i, size_t len, size_t n) const {
    const uint8_t b = p[i];
    if (i > 0) {
      const uint8_t x = p[i - 1];
      if (in_mask(before_ + 32 * b, x) && widens_to_token(p + i, 1, true, i, before_reach_[b])) return false;
      if (len == 3) {
        const size_t start2 = 256 + (((b & 15u) << 6) | (p[i + 1] & 63u));
        if (in_mask(before_ + 32 * start2, x) && widens_to_token(p + i, 2, true, i, before_reach_[start2]))
          return false;
      }
    }
    if (i + len < n) {
      const size_t last = p[i + len - 1] & 63u;
      if (in_mask(after_ + 32 * last, p[i + len]) &&
          widens_to_token(p + i + len - 1, 1, false, n - i - len, after_reach_[last]))
        return false;
    }
    return true;
  }

  // Whether some token is the `fixed` bytes at f widened by m more bytes to
  // the left (else to the right), for the lengths m in `lengths` up to
  // `room` (bit 0: some longer token, taken as found).
  bool widens_to_token(const uint8_t* f, size_t fixed, bool left, size_t room, uint32_t lengths) const {
    if (lengths & 1) return true;
    for (uint32_t rest = lengths; rest; rest &= rest - 1) {
      const size_t m = static_cast<size_t>(__builtin_ctz(rest));
      if (m > room) break;
      if (rank(left ? f - m : f, m + fixed, f + fixed + (left ? 0 : m)) != kNoRank) return true;
    }
    return false;
  }

  bool has_triple(uint8_t a, uint8_t b, uint8_t c) const {
    const uint64_t value = a | (uint32_t{b} << 8) | (uint32_t{c} << 16);
    const uint64_t bit = (value * kTripleMul) >> triple_shift_;
    return (triples_[bit >> 3] >> (bit & 7)) & 1;
  }

  // Where a key lies in a bucket of 2^bits slots: its home slot, and its
  // bit among the bucket's filter bits (8 per slot). A bucket of no slots
  // (bits 0) holds no key; both then lie at its start.
  static uint64_t home_of(uint64_t key, uint32_t bits) { return (key * kHomeMul) >> (63 - bits) >> 1; }
  static uint64_t filter_bit_of(uint64_t key, uint32_t bits) { return (key * kFilterMul) >> (61 - bits); }

  // The token of `key` in its bucket: the bucket's slots from the key's home
  // on, until an empty slot or one whose home lies past the key's.
  uint32_t find(uint32_t bucket, uint64_t key, const uint8_t* p, size_t n) const {
    const uint32_t bits = bucket & 31;
    if (bits == 0) return kNoRank;
    const uint64_t home = home_of(key, bits);
    const uint64_t bit = filter_bit_of(key, bits);
    const Slot* s = slots_ + (bucket >> 5) + home;
    // Both loads miss the cache alike; started together they overlap.
    __builtin_prefetch(s);
    if (!((filters_[(bucket >> 5) + (bit >> 3)] >> (bit & 7)) & 1)) return kNoRank;
    for (;; ++s) {
      const uint64_t k = s->key;
      if (k == key) {
        if (!p || same_bytes(pool_ + s->offset, p, n)) return s->rank;
        continue;
      }
      if (k == 0 || home_of(k, bits) > home) return kNoRank;
    }
  }

  const Pair* pairs_ = nullptr;
  const uint8_t* joins_ = nullptr;
  const uint8_t* triples_ = nullptr;
  const uint8_t* units_ = nullptr;
  const uint8_t* before_ = nullptr;
  const uint8_t* after_ = nullptr;
  const uint32_t* before_reach_ = nullptr;
  const uint32_t* after_reach_ = nullptr;
  const uint8_t* leads_ = nullptr;
  const uint8_t* lead_masks_ = nullptr;
  const uint16_t* char_rules_ = nullptr;
  const uint8_t* char_masks_ = nullptr;
  uint32_t triple_shift_ = 64;
  const Slot* slots_ = nullptr;
  const uint8_t* pool_ = nullptr;
  const uint8_t* filters_ = nullptr;
  uint32_t token_count_ = 0;
};

}  // namespace velthorn::tokens
