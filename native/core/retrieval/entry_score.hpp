// The score a selection step gave a catalog entry.
#pragma once

#include <optional>

#include "core/json/value.hpp"

namespace velthorn {

// The entry's "score": a number as a double, or a string trimmed of white
// space and read as a floating-point number ("inf" and "nan" included);
// nothing for a missing member, another type or a text that is no number.
std::optional<double> readable_entry_score(const JsonValue& entry);

// The same, with 0.0 where there is no readable score.
inline double entry_score(const JsonValue& entry) { return readable_entry_score(entry).value_or(0.0); }

// Whether a JSON entry survives the decomposed-score filter: its score is
// above the threshold (a NaN score survives).
inline bool passes_decomposed_score(const JsonValue& entry, double decomposed_score) {
  return !(decomposed_score >= entry_score(entry));
}

}  // namespace velthorn
