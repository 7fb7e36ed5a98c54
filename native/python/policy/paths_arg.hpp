// The llm_selected_paths parameter: the paths a language model named.
//
// None means no set, and so does an object that cannot be iterated at all;
// any other object is iterated and each item must be a str (a str is
// iterable too, so a single str gives the set of its characters). Errors
// raised while iterating propagate.
#pragma once

#include <optional>

#include "core/policy/rerank.hpp"
#include "python/support/converters.hpp"

namespace velthorn::py {

bool selected_paths_arg(PyObject* o, const char* param, std::optional<policy::PathSet>& out);

template <>
struct ArgConverter<std::optional<policy::PathSet>> {
  using Holder = std::optional<policy::PathSet>;
  static constexpr bool kFromPython = true;
  static bool load(PyObject* o, const Param& p, Holder& out) {
    out.reset();
    return !o || selected_paths_arg(o, p.name, out);
  }
  static Holder& get(Holder& h) { return h; }
};

}  // namespace velthorn::py
