// Pauses the interpreter's cyclic garbage collector while a large result is
// converted to Python objects. Creating many containers otherwise triggers
// collections that traverse the whole heap again and again, although the
// new objects cannot form garbage cycles before they are returned.
#pragma once

#include "python/support/python.hpp"

namespace velthorn::py {

class GcPause {
 public:
  GcPause() : was_enabled_(PyGC_Disable()) {}
  ~GcPause() {
    if (was_enabled_) PyGC_Enable();
  }
  GcPause(const GcPause&) = delete;
  GcPause& operator=(const GcPause&) = delete;

 private:
  int was_enabled_;
};

}  // namespace velthorn::py
