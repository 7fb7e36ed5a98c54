// Declaring the module's functions and methods.
//
// A function that only converts its arguments, calls one core operation and
// converts the result is declared in one line of its family's table:
//
//   bind<&velthorn::to_decomposed_key>("to_decomposed_key", {{"file_path"}}),
//   bind<&tokens::count_tokens, Lock::Released>("count_tokens", {{"text"}}),
//
// The parameters named there are the Python parameters, in order, with
// their defaults as the text signature shows them ({"max_tokens", "60"},
// {"prefix", "None"}). Everything else follows from the core function's
// C++ types (converters.hpp): each Python parameter in turn is converted
// with the converter of the corresponding core parameter, settings records
// and the token counter are filled with one snapshot per call, and the
// result is converted by its type (a failed Result raises). Arguments are
// converted in parameter order, all of them before the core runs; with
// Lock::Released the core runs without the interpreter lock.
//
// Where the conversions must run in another order (the context before the
// JSON-like arguments, so that its errors come first), the order is a
// third argument listing the Python parameters in the order their
// conversions run; the settings are then snapshotted after all of them:
//
//   bind<&policy::tool_pass_through, Lock::Held, ConvertOrder<1, 0>>("tool_pass_through", {{"ctx"}, {"tool_id"}}),
//
// A binding that needs more (an unusual order of conversion, work between
// conversion and the core, a class instance) is written by hand as a body
// taking the parsed arguments and declared with `custom` (functions) or
// `method` (class methods and constructors). Every binding runs behind the
// module boundary (boundary.hpp): no C++ exception reaches the interpreter.
#pragma once

#include <array>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "python/support/boundary.hpp"
#include "python/support/converters.hpp"
#include "python/support/gil.hpp"
#include "python/support/native_class.hpp"
#include "python/support/registry.hpp"
#include "python/support/signature.hpp"

namespace velthorn::py {

enum class Lock { Held, Released };

namespace bind_detail {

template <class F>
struct FnTraits;
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
  using Result = R;
  using Params = std::tuple<A...>;
};
template <class R, class... A>
struct FnTraits<R (*)(A...) noexcept> : FnTraits<R (*)(A...)> {};

template <class P>
using Conv = ArgConverter<std::remove_cvref_t<P>>;

// The value handed to a core parameter of type P: a reference to what the
// holder stores, or the stored value moved out for by-value parameters.
template <class P, class Holder>
P pass(Holder& h) {
  decltype(auto) v = Conv<P>::get(h);
  if constexpr (std::is_lvalue_reference_v<P>) {
    static_assert(std::is_lvalue_reference_v<decltype(v)>, "a reference parameter needs a stored value");
    return v;
  } else if constexpr (std::is_lvalue_reference_v<decltype(v)>) {
    return static_cast<P>(std::move(v));
  } else {
    return v;
  }
}

// The Python parameter each core parameter is converted from.
template <class... A>
constexpr std::array<size_t, sizeof...(A) + 1> python_indexes() {
  std::array<size_t, sizeof...(A) + 1> out{};
  constexpr bool from_python[] = {Conv<A>::kFromPython..., false};
  size_t next = 0;
  for (size_t i = 0; i < sizeof...(A); ++i) {
    out[i] = next;
    next += from_python[i];
  }
  out[sizeof...(A)] = next;  // the number of Python parameters
  return out;
}

// Conversions in parameter order, each setting snapshotted in its place.
struct ParameterOrder {};

template <auto Fn, Lock kLock, class Order, class Params = typename FnTraits<decltype(Fn)>::Params>
struct Bound;

template <auto Fn, Lock kLock, class Order, class... A>
struct Bound<Fn, kLock, Order, std::tuple<A...>> {
  using R = typename FnTraits<decltype(Fn)>::Result;
  static constexpr auto kIndexes = python_indexes<A...>();
  static constexpr size_t kPythonParams = kIndexes[sizeof...(A)];
  static constexpr bool kFromPython[] = {Conv<A>::kFromPython..., false};

  static Signature& signature() {
    static Signature sig;
    return sig;
  }

  template <size_t I, class Holder>
  static bool load(const Args& a, Holder& h) {
    using C = Conv<std::tuple_element_t<I, std::tuple<A...>>>;
    if constexpr (C::kFromPython) {
      return C::load(a[kIndexes[I]], a.param(kIndexes[I]), h);
    } else {
      return C::inject(h);
    }
  }

  // The core parameter that Python parameter `k` is converted into.
  static constexpr size_t core_index(size_t k) {
    for (size_t i = 0; i < sizeof...(A); ++i)
      if (kFromPython[i] && kIndexes[i] == k) return i;
    return sizeof...(A);
  }

  template <size_t I, class Holder>
  static bool inject_setting(Holder& h) {
    if constexpr (Conv<std::tuple_element_t<I, std::tuple<A...>>>::kFromPython) {
      return true;
    } else {
      return Conv<std::tuple_element_t<I, std::tuple<A...>>>::inject(h);
    }
  }

  // Every argument converted and every setting snapshotted, in the order
  // the binding asks for.
  template <class Holders, size_t... I>
  static bool convert(const Args& a, Holders& holders, std::index_sequence<I...>) {
    if constexpr (std::is_same_v<Order, ParameterOrder>) {
      return (load<I>(a, std::get<I>(holders)) && ...);
    } else {
      return convert_in(a, holders, Order()) && (inject_setting<I>(std::get<I>(holders)) && ...);
    }
  }
  template <class Holders, size_t... K>
  static bool convert_in(const Args& a, Holders& holders, std::index_sequence<K...>) {
    static_assert(sizeof...(K) == kPythonParams, "every Python parameter is converted once");
    return (load<core_index(K)>(a, std::get<core_index(K)>(holders)) && ...);
  }

  template <size_t... I>
  static PyObject* invoke(const Args& a, std::index_sequence<I...>) {
    std::tuple<typename Conv<A>::Holder...> holders;
    if (!convert(a, holders, std::index_sequence<I...>())) return nullptr;
    auto run = [&]() -> R { return Fn(pass<A>(std::get<I>(holders))...); };
    if constexpr (std::is_void_v<R>) {
      if constexpr (kLock == Lock::Released) {
        without_gil(run);
      } else {
        run();
      }
      Py_RETURN_NONE;
    } else if constexpr (kLock == Lock::Released) {
      return ResultConverter<std::remove_cvref_t<R>>::to_py(without_gil(run));
    } else {
      return ResultConverter<std::remove_cvref_t<R>>::to_py(run());
    }
  }

  static PyObject* call(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return guarded([&]() -> PyObject* {
      Args a(signature(), args, nargs, kwnames);
      if (!a) return nullptr;
      return invoke(a, std::index_sequence_for<A...>());
    });
  }
  static PyObject* call_no_args(PyObject*, PyObject*) noexcept {
    return guarded([&]() -> PyObject* { return invoke(Args(signature()), std::index_sequence_for<A...>()); });
  }
};

// Hand-written bodies.
using FunctionBody = PyObject* (*)(const Args& a);
using MethodBody = PyObject* (*)(PyObject* self, const Args& a);

template <FunctionBody Body>
struct Custom {
  static Signature& signature() {
    static Signature sig;
    return sig;
  }
  static PyObject* call(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return guarded([&]() -> PyObject* {
      Args a(signature(), args, nargs, kwnames);
      return a ? Body(a) : nullptr;
    });
  }
  static PyObject* call_no_args(PyObject*, PyObject*) noexcept {
    return guarded([&]() -> PyObject* { return Body(Args(signature())); });
  }
};

template <MethodBody Body>
struct Method {
  static Signature& signature() {
    static Signature sig;
    return sig;
  }
  static PyObject* call(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return guarded([&]() -> PyObject* {
      Args a(signature(), args, nargs, kwnames);
      return a ? Body(self, a) : nullptr;
    });
  }
  static PyObject* call_no_args(PyObject* self, PyObject*) noexcept {
    return guarded([&]() -> PyObject* { return Body(self, Args(signature())); });
  }
  // tp_new: the constructor's arguments arrive as a tuple and a dict.
  static PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    return guarded([&]() -> PyObject* {
      return call_with_tuple(&call, reinterpret_cast<PyObject*>(type), args, kwargs);
    });
  }
};

// Fills the signature kept by a binding's trampolines. A trampoline serves
// one declaration only, so a second, different one is a binding mistake.
const char* declare(Signature& kept, Signature declared);

}  // namespace bind_detail

// The Python parameters in the order their conversions run (see above).
template <size_t... K>
using ConvertOrder = std::index_sequence<K...>;

template <auto Fn, Lock kLock = Lock::Held, class Order = bind_detail::ParameterOrder>
FunctionBinding bind(const char* name, std::vector<Param> params) {
  using B = bind_detail::Bound<Fn, kLock, Order>;
  const char* problem = bind_detail::declare(B::signature(), Signature{name, std::move(params)});
  if (!problem && B::signature().params.size() != B::kPythonParams)
    problem = "the declared parameters do not match the core function's";
  return FunctionBinding{&B::signature(), &B::call, &B::call_no_args, problem};
}

template <bind_detail::FunctionBody Body>
FunctionBinding custom(const char* name, std::vector<Param> params) {
  using C = bind_detail::Custom<Body>;
  const char* problem = bind_detail::declare(C::signature(), Signature{name, std::move(params)});
  return FunctionBinding{&C::signature(), &C::call, &C::call_no_args, problem};
}

// A method of a class; `kind` says whether it is bound to the instance or
// the class (a class method).
enum class MethodKind { Instance, Class };

template <bind_detail::MethodBody Body>
MethodBinding method(const char* name, std::vector<Param> params, MethodKind kind = MethodKind::Instance) {
  using M = bind_detail::Method<Body>;
  const char* problem = bind_detail::declare(M::signature(), Signature{name, std::move(params)});
  return MethodBinding{&M::signature(), &M::call, &M::call_no_args, kind == MethodKind::Class, problem};
}

// A class's constructor: the body receives the class object as `self`.
// Its text signature names the class, as the constructor's docstring shows.
template <bind_detail::MethodBody Body>
ConstructorBinding constructor(const char* class_name, std::vector<Param> params) {
  using M = bind_detail::Method<Body>;
  const char* problem = bind_detail::declare(M::signature(), Signature{class_name, std::move(params)});
  return ConstructorBinding{&M::signature(), &M::construct, problem};
}

}  // namespace velthorn::py
