/*
 * Keeps each binding's signature and reports a conflicting second declaration as a problem string
 * rather than raising.
 */
#include "python/support/bind.hpp"

#include <cstring>

namespace velthorn::py::bind_detail {

namespace {

// Names, parameter count, parameter names and default texts must all match; two parameters without
// defaults count as equal.
bool same_declaration(const Signature& a, const Signature& b) {
  if (std::strcmp(a.name, b.name) != 0 || a.params.size() != b.params.size()) return false;
  for (size_t i = 0; i < a.params.size(); ++i) {
    const Param &x = a.params[i], &y = b.params[i];
    if (std::strcmp(x.name, y.name) != 0) return false;
    if ((x.default_text == nullptr) != (y.default_text == nullptr)) return false;
    if (x.default_text && std::strcmp(x.default_text, y.default_text) != 0) return false;
  }
  return true;
}

}  // namespace

// A null kept name marks the first declaration. An identical redeclaration is accepted and
// overwrites the kept one; success returns nullptr.
const char* declare(Signature& kept, Signature declared) {
  if (kept.name && !same_declaration(kept, declared))
    return "its native function is bound twice with different declarations";
  kept = std::move(declared);
  return nullptr;
}

}  // namespace velthorn::py::bind_detail
