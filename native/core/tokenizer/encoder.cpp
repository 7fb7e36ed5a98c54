#include "core/tokenizer/encoder.hpp"

#include <cstring>

#include "core/tokenizer/ascii_pieces.hpp"
#include "core/tokenizer/bpe.hpp"
#include "core/tokenizer/piece_memo.hpp"
#include "core/tokenizer/split_patterns.hpp"

// The tables laid out at build time, pulled in by the generated encodings.S;
// the generated encodings.inc lists them with their traits.
extern "C" {
#define VELTHORN_ENCODING(name, ...) extern const uint8_t velthorn_table_##name[], velthorn_table_##name##_end[];
#include "tokenizer/encodings.inc"
#undef VELTHORN_ENCODING
}

namespace velthorn::tokens {

namespace {

struct EncodingDef {
  std::string_view name;
  SplitPattern pattern;
  const uint8_t* begin;
  const uint8_t* end;
  uint32_t token_count;  // entries of the published rank file
  std::vector<std::string> specials;
};

const std::vector<EncodingDef>& encoding_defs() {
  static const std::vector<EncodingDef> defs = {
#define VELTHORN_ENCODING(name, pattern, rank_count, ...) \
  {#name, SplitPattern::pattern, velthorn_table_##name, velthorn_table_##name##_end, rank_count, {__VA_ARGS__}},
#include "tokenizer/encodings.inc"
#undef VELTHORN_ENCODING
  };
  return defs;
}

}  // namespace

std::string_view canonical_encoding(std::string_view name) {
  if (name == "gpt2") return "r50k_base";
  for (const auto& def : encoding_defs())
    if (def.name == name) return def.name;
  return {};
}

Result<std::shared_ptr<const Encoder>> build_encoder(std::string_view canonical_name) {
  for (const auto& def : encoding_defs()) {
    if (def.name != canonical_name) continue;
    RankTable table;
    if (!table.attach(def.begin, static_cast<size_t>(def.end - def.begin)) ||
        table.token_count() != def.token_count)
      return value_error("embedded rank table of " + std::string(def.name) + " is damaged");
    return std::shared_ptr<const Encoder>(
        std::make_shared<Encoder>(std::string(def.name), def.pattern, table, def.specials));
  }
  return value_error("unsupported tiktoken encoding: " + std::string(canonical_name));
}

Encoder::Encoder(std::string name, SplitPattern pattern, RankTable table, std::vector<std::string> specials)
    : name_(std::move(name)), pattern_(pattern), table_(table), specials_(std::move(specials)) {}

namespace {

// Pieces are split a batch ahead of counting, and the memo entries the
// batch will read are requested together, then the table slots of the
// pieces the memo does not know: most of them are in memory the
// processor's caches no longer hold (a text counted once, the caches used
// by other work in between), and requested one piece at a time each load
// would wait for the one before. Pieces the memo knows (most of them in
// tool JSON and in batches of short texts) need no table slot at all.
constexpr size_t kBatch = 16;

// r50k_base is counted by its full scanner alone.
inline size_t no_fast_piece(const uint8_t*, size_t, size_t) { return 0; }

template <size_t (*FastPiece)(const uint8_t*, size_t, size_t), size_t (*NextPiece)(const uint8_t*, size_t, size_t)>
uint64_t count_pieces(const RankTable& table, PieceMemo& memo, const uint8_t* s, size_t begin, size_t end,
                      const uint8_t* limit) {
  uint64_t total = 0;
  size_t at[kBatch + 1];
  PieceMemo::Key keys[kBatch];
  size_t missed[kBatch];
  for (size_t i = begin; i < end;) {
    size_t pieces = 0;
    at[0] = i;
    while (pieces < kBatch && i < end) {
      size_t next = FastPiece(s, i, end);
      if (next == 0) next = NextPiece(s, i, end);
      at[++pieces] = i = next;
    }
    for (size_t k = 0; k < pieces; ++k) {
      const size_t n = at[k + 1] - at[k];
      if (n > 2 && n <= PieceMemo::kMaxPiece) {
        keys[k] = memo.key(s + at[k], n, limit);
        PieceMemo::prefetch(keys[k]);
      }
    }
    size_t misses = 0;
    for (size_t k = 0; k < pieces; ++k) {
      const size_t n = at[k + 1] - at[k];
      const uint8_t* p = s + at[k];
      if (n == 1) {
        total += 1;
      } else if (n == 2) {
        total += table.pair_rank(p[0], p[1]) == kNoRank ? 2 : 1;
      } else if (n <= PieceMemo::kMaxPiece) {
        if (const uint32_t* known = memo.find(keys[k], p, n)) {
          total += *known;
        } else {
          table.prefetch(p, n, limit);
          missed[misses++] = k;
        }
      } else {
        total += count_piece_tokens(table, p, n, limit);
      }
    }
    for (size_t m = 0; m < misses; ++m) {
      const size_t k = missed[m];
      const uint8_t* p = s + at[k];
      const uint64_t count = count_piece_tokens(table, p, at[k + 1] - at[k], limit);
      memo.store(keys[k], p, count);
      total += count;
    }
  }
  return total;
}

}  // namespace

uint64_t Encoder::count_ordinary(PieceMemo& memo, const uint8_t* s, size_t begin, size_t end,
                                 const uint8_t* limit) const {
  switch (pattern_) {
    case SplitPattern::R50k:
      return count_pieces<no_fast_piece, next_piece_r50k>(table_, memo, s, begin, end, limit);
    case SplitPattern::Cl100k:
      return count_pieces<fast_piece_cl100k, next_piece_cl100k>(table_, memo, s, begin, end, limit);
    case SplitPattern::O200k:
      return count_pieces<fast_piece_o200k, next_piece_o200k>(table_, memo, s, begin, end, limit);
  }
  return 0;
}

bool Encoder::find_special(std::string_view text, size_t from, size_t& at, size_t& len) const {
  // Every special token of the supported encodings starts with "<|".
  const char* base = text.data();
  while (from < text.size()) {
    const void* hit = std::memchr(base + from, '<', text.size() - from);
    if (!hit) return false;
    const size_t pos = static_cast<size_t>(static_cast<const char*>(hit) - base);
    for (const auto& special : specials_) {
      if (text.compare(pos, special.size(), special) == 0) {
        at = pos;
        len = special.size();
        return true;
      }
    }
    from = pos + 1;
  }
  return false;
}

uint64_t Encoder::count(std::string_view text, bool ordinary, uint64_t session) const {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const uint8_t* limit = s + text.size();
  PieceMemo& memo = PieceMemo::begin_text(session);
  if (ordinary) return count_ordinary(memo, s, 0, text.size(), limit);
  uint64_t total = 0;
  size_t start = 0, at = 0, len = 0;
  while (find_special(text, start, at, len)) {
    // The text before a special token is split on its own: its end is the
    // end of text for the pattern's `$` and look-ahead.
    total += count_ordinary(memo, s, start, at, limit) + 1;
    start = at + len;
  }
  return total + count_ordinary(memo, s, start, text.size(), limit);
}

}  // namespace velthorn::tokens
