/*
 * Runs step(i) for every index below `count`, handing out blocks of `run` indexes from a shared
 * atomic counter. Each thread, including the caller, builds its own step with make_worker. The
 * first exception stops every thread at its next block and is rethrown after all helpers join.
 */
#include "core/concurrency/parallel_for.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace velthorn {

void parallel_for(size_t count, size_t run, size_t max_threads,
                  const std::function<std::function<void(size_t)>()>& make_worker) {
  run = std::max<size_t>(run, 1);
  // Worked example: with count 10 and run 4 this gives 3 blocks.
  const size_t runs = (count + run - 1) / run;
  const size_t cores = std::max<unsigned>(std::thread::hardware_concurrency(), 1);
  // No more threads than blocks; fewer than two blocks means the caller works alone.
  const size_t threads = std::min({std::max<size_t>(max_threads, 1), cores, runs < 2 ? size_t(1) : runs});

  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  auto work = [&] {
    try {
      std::function<void(size_t)> step = make_worker();
      while (!failed.load(std::memory_order_relaxed)) {
        // The counter may pass `count`; such a thread simply returns.
        const size_t first = next.fetch_add(run, std::memory_order_relaxed);
        if (first >= count) return;
        for (size_t i = first, end = std::min(count, first + run); i < end; ++i) step(i);
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(failure_mutex);
      if (!failure) failure = std::current_exception();
      // Only the first exception is kept; later ones are dropped.
      failed = true;
    }
  };

  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  try {
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
  } catch (...) {
    // No thread to be had: the calling thread does the rest alone.
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace velthorn
