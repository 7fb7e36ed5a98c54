// Results of core operations. The core never throws across layers and never
// touches Python: an operation that can fail returns a Result whose failure
// carries the message and the kind of error, and the binding layer decides
// which Python exception that becomes.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace velthorn {

enum class ErrorKind {
  Value,     // a bad value given by the caller (ValueError)
  Type,      // a value of the wrong type (TypeError)
  OS,        // a file-system failure (OSError)
  Overflow,  // a count that does not fit (OverflowError)
  Recursion, // nesting deeper than the module accepts (RecursionError)
  Runtime,   // a refused re-entrant call (RuntimeError)
  Internal,  // a broken invariant (the internal-failure exception)
};

struct Failure {
  ErrorKind kind = ErrorKind::Value;
  std::string message;
};

inline Failure value_error(std::string message) { return {ErrorKind::Value, std::move(message)}; }
inline Failure os_error(std::string message) { return {ErrorKind::OS, std::move(message)}; }
inline Failure internal_error(std::string message) { return {ErrorKind::Internal, std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }

  const Failure& failure() const { return std::get<1>(state_); }
  const std::string& message() const { return failure().message; }

 private:
  std::variant<T, Failure> state_;
};

// For operations that produce nothing but may fail.
struct Done {};
using Status = Result<Done>;
inline Status ok_status() { return Done{}; }

}  // namespace velthorn
