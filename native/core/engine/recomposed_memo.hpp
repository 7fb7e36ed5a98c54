// What the tools of one plan came out as, kept for the requests that
// recompose them again: most requests over a catalog choose tools (and
// their chunks) that earlier requests chose, and a tool rebuilt from the
// same chunks whose enum values score the same comes out the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json/value.hpp"
#include "core/retrieval/retrieve_core.hpp"

namespace velthorn::engine {

// A recomposed tool as a request sends it (or its mark as dropped for
// coming out empty): shared by the requests that recompose it alike,
// never changed once made.
struct RecomposedTool {
  JsonValue tool;
  bool dropped = false;
  // Whether a memo keeps it for requests to come (else it is this
  // request's alone, and what is made of it need not be kept either).
  bool kept = false;
};
using RecomposedToolRef = std::shared_ptr<const RecomposedTool>;

// A tool's recomposition before its enum values are filtered: what the
// chunks give, and the texts the enum filter looks up in the scores.
struct Unfiltered {
  JsonValue tool;
  std::string name;
  std::vector<std::string> enum_texts;
};

// What the enum filter read of a request's scores for one tool: whether
// there were scores at all, the enum score threshold, and each looked-up
// text's score (the bits of the double; an absent text as kAbsent).
struct EnumReading {
  static constexpr uint64_t kAbsent = ~uint64_t{0} >> 1;  // a NaN no lookup gives
  bool scored = false;
  uint64_t threshold = 0;
  std::vector<uint64_t> scores;
  bool operator==(const EnumReading&) const = default;
};

// One way a tool was rebuilt, with the filtered forms requests took of it.
class RecomposedVariant {
 public:
  explicit RecomposedVariant(Unfiltered unfiltered) : unfiltered_(std::move(unfiltered)) {}
  const Unfiltered& unfiltered() const { return unfiltered_; }
  // The form filtered under `reading`; nullptr when not kept.
  RecomposedToolRef filtered(const EnumReading& reading) const;
  void keep(EnumReading reading, RecomposedToolRef made);

 private:
  static constexpr size_t kMaxFiltered = 8;  // then it starts over
  Unfiltered unfiltered_;
  mutable std::mutex mutex_;
  std::vector<std::pair<EnumReading, RecomposedToolRef>> filtered_;
};

class RecomposedMemo {
 public:
  // How the tool whose root chunk key is `root` was rebuilt from `chunks`
  // (what each chunk path of the request resolves to in the catalog, in
  // request order); nullptr when not kept.
  std::shared_ptr<RecomposedVariant> find(const std::string& root, const std::vector<const KnownPath*>& chunks) const;
  std::shared_ptr<RecomposedVariant> keep(const std::string& root, std::vector<const KnownPath*> chunks, Unfiltered made);

 private:
  // Bounds: the memo starts over when it holds kMaxVariants, and a tool's
  // list of variants when it holds kMaxPerTool.
  static constexpr size_t kMaxVariants = 4096;
  static constexpr size_t kMaxPerTool = 64;
  using Variants = std::vector<std::pair<std::vector<const KnownPath*>, std::shared_ptr<RecomposedVariant>>>;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Variants> by_root_;
  size_t variants_ = 0;
};

}  // namespace velthorn::engine
