#include "core/json/nesting_budget.hpp"

#include <pthread.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>

namespace velthorn {

namespace {

// Stack a nesting level may take in the costliest walk over a value, with
// room to spare (measured: 688 bytes in an optimised build, converting from
// Python; 3552 bytes with the address sanitizer's redzones at -O1).
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kBytesPerLevel = 6144;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr size_t kBytesPerLevel = 6144;
#else
constexpr size_t kBytesPerLevel = 1024;
#endif
#else
constexpr size_t kBytesPerLevel = 1024;
#endif

// Kept free below the deepest walk: the frames of the walk's callers and of
// the library and interpreter code a walk calls at its deepest point (a
// Python mapping's own methods, an allocation, the tokenizer); measured
// below 16 KiB in all.
constexpr size_t kReserve = 32 * 1024;

// The lowest usable address of this thread's stack, found once per thread;
// 0 when the system does not tell.
uintptr_t stack_floor() {
  thread_local uintptr_t floor = [] {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return uintptr_t{0};
    void* addr = nullptr;
    size_t size = 0;
    size_t guard = 0;
    int got = pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_getguardsize(&attr, &guard);
    pthread_attr_destroy(&attr);
    if (got != 0 || !addr) return uintptr_t{0};
    return reinterpret_cast<uintptr_t>(addr) + guard;
  }();
  return floor;
}

}  // namespace

int nesting_budget() {
  uintptr_t floor = stack_floor();
  if (floor == 0) return INT_MAX;
  char here;
  uintptr_t sp = reinterpret_cast<uintptr_t>(&here);
  if (sp <= floor + kReserve) return 0;
  size_t levels = (sp - floor - kReserve) / kBytesPerLevel;
  return static_cast<int>(std::min<size_t>(levels, INT_MAX));
}

}  // namespace velthorn
