// Snapshots of Python values made of JSON-like objects, for recognising a
// tool list sent again without making its content key anew (see
// content_snapshot.cpp).
#pragma once

#include "python/support/python.hpp"
#include "python/support/signature.hpp"

namespace velthorn::py {

// content_snapshot(value): a snapshot of `value` (an opaque capsule), or
// None when it holds anything but exact dicts, lists, tuples, strs, ints,
// floats, bools and None.
PyObject* engine_content_snapshot(const Args& a);

// same_content(value, snapshot): whether `value` holds exactly what it held
// when the snapshot was made: the same containers' kinds and sizes, keys in
// the same order, and leaves of the same type and value (1, 1.0 and True
// differ, as 0.0 and -0.0 do).
PyObject* engine_same_content(const Args& a);

}  // namespace velthorn::py
