// Running native work without the interpreter lock.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "python/support/python.hpp"

namespace velthorn::py {

// Releases the interpreter lock for its lifetime; takes it back on the way
// out, also when an exception unwinds through it.
class GilRelease {
 public:
  GilRelease() : state_(PyEval_SaveThread()) {}
  ~GilRelease() { PyEval_RestoreThread(state_); }
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;

  // Takes the lock back for its own lifetime, within a release: for native
  // work that builds Python objects along the way.
  class Retake {
   public:
    explicit Retake(GilRelease& released) : released_(released) { PyEval_RestoreThread(released_.state_); }
    ~Retake() { released_.state_ = PyEval_SaveThread(); }
    Retake(const Retake&) = delete;
    Retake& operator=(const Retake&) = delete;

   private:
    GilRelease& released_;
  };

 private:
  PyThreadState* state_;
};

// Calls `work` without the interpreter lock and returns its value. `work`
// must touch no Python object.
template <class Work>
auto without_gil(Work&& work) {
  using R = std::invoke_result_t<Work&>;
  if constexpr (std::is_void_v<R>) {
    GilRelease unlocked;
    work();
  } else {
    std::optional<R> out;
    {
      GilRelease unlocked;
      out.emplace(work());
    }
    return std::move(*out);
  }
}

// Calls `work`, without the interpreter lock when `long_enough`. Letting
// the lock go pays only for work longer than the handoff it starts: when
// another thread waits for the lock it takes it, and this thread, its short
// work done, waits in turn until that one lets go again (a thread wake-up
// at best, the other's whole stretch of Python at worst). Two threads
// handing the lock to each other around work of a few microseconds get
// less done than one. Callers pass a measure of the work's size against a
// threshold measured for that work.
template <class Work>
auto without_gil_if(bool long_enough, Work&& work) {
  if (long_enough) return without_gil(std::forward<Work>(work));
  return work();
}

}  // namespace velthorn::py
