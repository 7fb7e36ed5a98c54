// Two results handed back as a tuple of two (split tool lists, the
// processed and pinned parts of a catalog).
#pragma once

#include <utility>

#include "python/support/converters.hpp"
#include "python/support/ref.hpp"

namespace velthorn::py {

template <class A, class B>
struct ResultConverter<std::pair<A, B>> {
  static PyObject* to_py(std::pair<A, B>&& pair) {
    Ref first = Ref::steal(ResultConverter<A>::to_py(std::move(pair.first)));
    if (!first) return nullptr;
    Ref second = Ref::steal(ResultConverter<B>::to_py(std::move(pair.second)));
    if (!second) return nullptr;
    return PyTuple_Pack(2, first.get(), second.get());
  }
};

}  // namespace velthorn::py
