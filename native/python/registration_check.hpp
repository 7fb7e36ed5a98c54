// Checks the registration order against what the binding families declare,
// so that a forgotten or misspelt name stops module initialisation instead
// of silently leaving a function out. Plain C++, no Python.
#pragma once

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace velthorn::py {

// The first problem found, or an empty text when every name in `order` is
// either declared or planned (not both), every declared and every planned
// name is in `order`, and no name is in `order` twice.
inline std::string registration_problem(const std::vector<std::string>& order,
                                        const std::vector<std::string>& planned,
                                        const std::vector<std::string>& declared) {
  auto has = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  std::set<std::string> seen;
  for (const std::string& name : order) {
    if (!seen.insert(name).second) return "'" + name + "' is in the registration order twice";
    const bool is_declared = has(declared, name), is_planned = has(planned, name);
    if (is_declared && is_planned) return "'" + name + "' is marked as planned but has a binding";
    if (!is_declared && !is_planned) return "'" + name + "' is in the registration order but has no binding";
  }
  for (const std::string& name : declared)
    if (!seen.count(name)) return "the binding '" + name + "' is not in the registration order";
  for (const std::string& name : planned)
    if (!seen.count(name)) return "the planned name '" + name + "' is not in the registration order";
  return {};
}

}  // namespace velthorn::py
