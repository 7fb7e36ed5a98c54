// Names of the registration order whose bindings are not built yet; they
// are left out of the module. Every other name of the order must have a
// binding. The registration test reads this list too: one quoted name a line.
#pragma once

#include <initializer_list>

namespace velthorn::py {

// (A list rather than an array, which could not be empty.)
inline constexpr std::initializer_list<const char*> kPlannedNames = {
};

}  // namespace velthorn::py
