// How deeply nested a value may be that enters the module now.
//
// Values are copied, compared, freed, written and converted back by
// recursive walks, one stack frame (or a few) per nesting level. A thread's
// stack may be small (128 KiB is the default thread stack on musl-based
// systems), so the depth a value may have is taken from what is left of the
// calling thread's stack, not only from a fixed cap: deeper values are
// refused where they come in (conversion from Python, the JSON reader), and
// every later walk over an accepted value fits in the stack.
#pragma once

namespace velthorn {

// The number of nesting levels that the rest of the calling thread's stack,
// from the current point, can hold in every walk over a value; zero when the
// stack is nearly exhausted. Readers cap it further with their fixed bounds
// (kMaxValueDepth, kMaxJsonDepth).
int nesting_budget();

}  // namespace velthorn
