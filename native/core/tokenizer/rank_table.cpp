#include "core/tokenizer/rank_table.hpp"

namespace velthorn::tokens {

namespace {
constexpr uint32_t kMagic = 0x4B4F5456;  // "VTOK"
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderWords = 8;
}  // namespace

bool RankTable::attach(const uint8_t* blob, size_t size) {
  uint32_t h[kHeaderWords];
  if (!blob || size < sizeof h) return false;
  std::memcpy(h, blob, sizeof h);
  const uint32_t bits = h[3], n_slots = h[4], pool_size = h[5];
  if (h[0] != kMagic || h[1] != kVersion || bits == 0 || bits > 32) return false;
  if (n_slots <= (uint64_t{1} << bits)) return false;  // the scan always ends on an empty slot
  const size_t need = sizeof h + size_t{n_slots} * sizeof(Slot) + pool_size;
  if (need > size) return false;
  token_count_ = h[2];
  shift_ = 64 - bits;
  slots_ = reinterpret_cast<const Slot*>(blob + sizeof h);
  pool_ = blob + sizeof h + size_t{n_slots} * sizeof(Slot);
  return true;
}

}  // namespace velthorn::tokens
