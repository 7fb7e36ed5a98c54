/*
 * Keeps the recomposition memo's lookups and stores, each under its object's own mutex. find and
 * keep both compare the chunk lists as pointer vectors, so a match needs the same KnownPath
 * objects in the same order. keep checks again under the lock, so when two threads build the same
 * variant or filtered form, both end up using the first one stored. Each list clears when it
 * reaches its bound: 8 filtered forms per variant, 64 variants per tool, 4096 variants in the
 * whole memo.
 */
#include "core/engine/recomposed_memo.hpp"

namespace velthorn::engine {

RecomposedToolRef RecomposedVariant::filtered(const EnumReading& reading) const {
  std::lock_guard lock(mutex_);
  for (const auto& [read, made] : filtered_)
    if (read == reading) return made;
  return nullptr;
}

void RecomposedVariant::keep(EnumReading reading, RecomposedToolRef made) {
  std::lock_guard lock(mutex_);
  for (const auto& kept : filtered_)
    if (kept.first == reading) return;  // another thread made it meanwhile
  // At kMaxFiltered (8) kept forms, all of them are dropped before the new one is added.
  if (filtered_.size() >= kMaxFiltered) filtered_.clear();
  filtered_.emplace_back(std::move(reading), std::move(made));
}

std::shared_ptr<RecomposedVariant> RecomposedMemo::find(const std::string& root,
                                                        const std::vector<const KnownPath*>& chunks) const {
  std::lock_guard lock(mutex_);
  auto found = by_root_.find(root);
  if (found == by_root_.end()) return nullptr;
  for (const auto& [kept_chunks, variant] : found->second)
    if (kept_chunks == chunks) return variant;
  return nullptr;
}

std::shared_ptr<RecomposedVariant> RecomposedMemo::keep(const std::string& root, std::vector<const KnownPath*> chunks,
                                                        Unfiltered made) {
  // The variant is built before the lock is taken, so moving the Unfiltered tool in never holds
  // other threads up.
  auto variant = std::make_shared<RecomposedVariant>(std::move(made));
  std::lock_guard lock(mutex_);
  // variants_ counts across all tools, so reaching 4096 empties every tool's list, not just this
  // one.
  if (variants_ >= kMaxVariants) {
    by_root_.clear();
    variants_ = 0;
  }
  Variants& variants = by_root_[root];
  for (const auto& [kept_chunks, kept] : variants)
    if (kept_chunks == chunks) return kept;  // another thread made it meanwhile
  if (variants.size() >= kMaxPerTool) {
    // The tool's count is taken off first, so variants_ stays the total of all lists.
    variants_ -= variants.size();
    variants.clear();
  }
  variants.emplace_back(std::move(chunks), variant);
  ++variants_;
  return variant;
}

}  // namespace velthorn::engine
