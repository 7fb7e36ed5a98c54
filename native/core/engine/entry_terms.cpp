/*
 * Returns the current generation while its byte count, read under its own lock, stays within the
 * limit; otherwise replaces it with a fresh one.
 */
#include "core/engine/entry_terms.hpp"

namespace velthorn::engine {

std::shared_ptr<EntryTermStore::Generation> EntryTermStore::generation() {
  std::lock_guard lock(mutex_);
  if (current_) {
    std::lock_guard held(current_->mutex);
    if (current_->bytes <= max_bytes_) return current_;
  }
  current_ = std::make_shared<Generation>();
  return current_;
}

}  // namespace velthorn::engine
