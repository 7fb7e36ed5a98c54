/*
 * Checks that a blob has this table layout, then points each section view into it without copying,
 * so the blob must outlive the table. The sections sit back to back in a fixed order. Each one's
 * offset is the previous offset plus its size. Those sizes come from fixed constants, three header
 * words (slot count, pool size, triple bits) and a mask count stored inside the blob itself.
 */
#include "core/tokenizer/rank_table.hpp"

namespace velthorn::tokens {

namespace {
constexpr uint32_t kMagic = 0x4B4F5456;  // "VTOK"
constexpr uint32_t kVersion = 10;
constexpr size_t kPairEntries = 65536;
constexpr size_t kHeaderWords = 8;
constexpr size_t kUnitBytes = 65536 / 8;
constexpr size_t kMaskBytes = 32;
constexpr size_t kBeforeMasks = 256 + 1024;
constexpr size_t kAfterMasks = 64;
constexpr size_t kLeadPairs = 65536;
constexpr size_t kLeadMasks = 255 * 2;
constexpr size_t kCharsHeader = 16;
constexpr size_t kCharIndex = 65536;
}  // namespace

bool RankTable::attach(const uint8_t* blob, size_t size) {
  uint32_t h[kHeaderWords];
  if (!blob || size < sizeof h) return false;
  // Copying the header out avoids reading unaligned words straight from the blob.
  std::memcpy(h, blob, sizeof h);
  const uint32_t n_slots = h[4], pool_size = h[5], triple_bits = h[6];
  // The triple filter holds 2^triple_bits bits, so at least 3 bits gives it a whole byte (3 bits:
  // 1 byte).
  if (h[0] != kMagic || h[1] != kVersion || triple_bits < 3 || triple_bits > 32) return false;
  const size_t pairs_at = sizeof h;
  const size_t joins_at = pairs_at + kPairEntries * sizeof(Pair);
  const size_t triples_at = joins_at + kPairEntries / 8;
  const size_t units_at = triples_at + (size_t{1} << triple_bits) / 8;
  const size_t before_at = units_at + kUnitBytes;
  const size_t after_at = before_at + kBeforeMasks * kMaskBytes;
  const size_t before_reach_at = after_at + kAfterMasks * kMaskBytes;
  const size_t after_reach_at = before_reach_at + kBeforeMasks * sizeof(uint32_t);
  const size_t leads_at = after_reach_at + kAfterMasks * sizeof(uint32_t);
  const size_t lead_masks_at = leads_at + kLeadPairs;
  const size_t chars_at = lead_masks_at + kLeadMasks * kMaskBytes;
  // The count of character masks is stored at the start of its own section, so the bytes up to
  // that header must be present before it is read.
  if (chars_at + kCharsHeader > size) return false;
  uint32_t char_masks;
  std::memcpy(&char_masks, blob + chars_at, sizeof char_masks);
  const size_t char_index_at = chars_at + kCharsHeader;
  const size_t char_masks_at = char_index_at + kCharIndex * sizeof(uint16_t);
  // Each character rule has a pair of masks, one for the byte before and one for the byte after,
  // each of kMaskBytes.
  const size_t slots_at = char_masks_at + size_t{char_masks} * 2 * kMaskBytes;
  const size_t pool_at = slots_at + size_t{n_slots} * sizeof(Slot);
  const size_t filters_at = pool_at + pool_size;
  // There is one filter byte, or 8 filter bits, per slot, and they end the blob.
  if (filters_at + n_slots > size) return false;
  token_count_ = h[2];
  pairs_ = reinterpret_cast<const Pair*>(blob + pairs_at);
  // Every bucket's home slots lie within the slots (a scan ends on the
  // empty slot each bucket ends with).
  for (size_t i = 0; i < kPairEntries; ++i) {
    const uint32_t bucket = pairs_[i].bucket, bits = bucket & 31;
    // For example, a bucket starting at slot 100 with bits 4 needs 116 < n_slots, so its final
    // empty slot exists and the scan in find stops inside the slots.
    if (bits != 0 && (bits > 27 || (bucket >> 5) + (uint64_t{1} << bits) >= n_slots)) return false;
  }
  joins_ = blob + joins_at;
  triples_ = blob + triples_at;
  units_ = blob + units_at;
  before_ = blob + before_at;
  after_ = blob + after_at;
  before_reach_ = reinterpret_cast<const uint32_t*>(blob + before_reach_at);
  after_reach_ = reinterpret_cast<const uint32_t*>(blob + after_reach_at);
  leads_ = blob + leads_at;
  lead_masks_ = blob + lead_masks_at;
  char_rules_ = reinterpret_cast<const uint16_t*>(blob + char_index_at);
  char_masks_ = blob + char_masks_at;
  // has_triple keeps the top triple_bits bits of its product.
  triple_shift_ = 64 - triple_bits;
  slots_ = reinterpret_cast<const Slot*>(blob + slots_at);
  pool_ = blob + pool_at;
  filters_ = blob + filters_at;
  return true;
}

}  // namespace velthorn::tokens
