// Exclusive access to a builder across calls that may run Python code in
// the middle (a custom mapping converted by add_tool can call back into the
// same builder). A call that finds the guard taken in a conflicting way is
// refused at once; the running call is not disturbed.
#pragma once

#include <optional>
#include <utility>

#include "core/result.hpp"

namespace velthorn {

class AccessGuard {
 public:
  class Lease {
   public:
    Lease(Lease&& other) noexcept : guard_(std::exchange(other.guard_, nullptr)), shared_(other.shared_) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (!guard_) return;
      if (shared_) --guard_->readers_;
      else guard_->writer_ = false;
    }

   private:
    friend class AccessGuard;
    Lease(AccessGuard* guard, bool shared) : guard_(guard), shared_(shared) {}
    AccessGuard* guard_;
    bool shared_;
  };

  // Readers may overlap each other, never a writer.
  Result<Lease> shared() {
    if (writer_) return busy();
    ++readers_;
    return Lease(this, true);
  }
  Result<Lease> exclusive() {
    if (writer_ || readers_ > 0) return busy();
    writer_ = true;
    return Lease(this, false);
  }

 private:
  static Failure busy() { return {ErrorKind::Runtime, "CatalogBuilder is already in use by another call"}; }
  int readers_ = 0;
  bool writer_ = false;
};

}  // namespace velthorn
