/*
 * Measures how deep containers nest, using an explicit stack instead of the call stack. A scalar
 * counts 0, [] counts 1, and [[1]] counts 2.
 */
#include "core/json/nesting_depth.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace velthorn {

size_t nesting_depth(const JsonValue& value) {
  std::vector<std::pair<const JsonValue*, size_t>> pending{{&value, 0}};
  size_t deepest = 0;
  while (!pending.empty()) {
    auto [v, above] = pending.back();
    pending.pop_back();
    if (const JsonArray* items = v->if_array()) {
      // Only arrays and objects add a level, so a scalar leaf never raises the depth.
      deepest = std::max(deepest, above + 1);
      for (const JsonValue& item : *items) pending.emplace_back(&item, above + 1);
    } else if (const JsonObject* members = v->if_object()) {
      deepest = std::max(deepest, above + 1);
      for (const JsonMember& m : *members) pending.emplace_back(&m.value, above + 1);
    }
  }
  return deepest;
}

}  // namespace velthorn
