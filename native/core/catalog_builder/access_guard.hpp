// Exclusive access to a builder across calls that may run Python code in
// the middle (a custom mapping converted by add_tool can call back into the
// same builder). A call that finds the guard taken in a conflicting way is
// refused at once; the running call is not disturbed. Other objects owned
// by Python (a policy context) guard their accesses the same way, under
// their own class name.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/result.hpp"

namespace velthorn {

class AccessGuard {
 public:
  explicit AccessGuard(const char* owner = "CatalogBuilder") : owner_(owner) {}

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
  Failure busy() const { return {ErrorKind::Runtime, std::string(owner_) + " is already in use by another call"}; }
  const char* owner_;
  int readers_ = 0;
  bool writer_ = false;
};

}  // namespace velthorn
