// Owning reference to a Python object: releases it when it goes out of scope.
#pragma once

#include <utility>

#include "python/support/python.hpp"

namespace velthorn::py {

class Ref {
 public:
  Ref() = default;
  // Takes over a new reference (may be null after a failed call).
  static Ref steal(PyObject* o) { return Ref(o); }
  // Adds a reference to a borrowed object.
  static Ref borrow(PyObject* o) {
    Py_XINCREF(o);
    return Ref(o);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : o_(std::exchange(other.o_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      Py_XDECREF(o_);
      o_ = std::exchange(other.o_, nullptr);
    }
    return *this;
  }
  ~Ref() { Py_XDECREF(o_); }

  PyObject* get() const { return o_; }
  explicit operator bool() const { return o_ != nullptr; }
  // Hands the reference to the caller (e.g. as a function's result).
  PyObject* release() { return std::exchange(o_, nullptr); }

 private:
  explicit Ref(PyObject* o) : o_(o) {}
  PyObject* o_ = nullptr;
};

}  // namespace velthorn::py
