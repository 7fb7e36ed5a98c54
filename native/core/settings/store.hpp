// A process-wide settings record behind a reader/writer lock. Readers copy
// the whole record under the read lock; writers swap in a whole new record
// under the write lock, so nobody ever sees a half-written record.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace velthorn {

template <class Record>
class SettingsStore {
 public:
  Record snapshot() const {
    std::shared_lock lock(mutex_);
    return record_;
  }
  void replace(Record record) {
    // The old record is destroyed after the lock is released.
    std::unique_lock lock(mutex_);
    std::swap(record_, record);
  }

 private:
  mutable std::shared_mutex mutex_;
  Record record_{};
};

}  // namespace velthorn
