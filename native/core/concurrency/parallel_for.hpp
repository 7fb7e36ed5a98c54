// Runs independent pieces of work on the machine's cores: for work made of
// many small steps (reading and parsing thousands of files, say) that share
// nothing but their input and write only their own output slot.
#pragma once

#include <cstddef>
#include <functional>

namespace velthorn {

// Calls `step(i)` for every i in [0, count), on the calling thread and up to
// `max_threads - 1` more (never more than the machine's cores), taking the
// indexes in runs of `run` so that neighbouring steps stay on one thread.
// Small counts (under two runs) stay on the calling thread. An exception
// thrown by a step ends the work (steps not yet taken are not called) and is
// rethrown here once every thread has finished.
//
// `make_worker()` gives each thread its own state (a file reader, a buffer):
// it is called once per thread, and its result is called with each index.
void parallel_for(size_t count, size_t run, size_t max_threads,
                  const std::function<std::function<void(size_t)>()>& make_worker);

}  // namespace velthorn
