// Bindings whose arguments are converted in an order other than the order
// of the Python parameters (a tool id before the context, the context
// before the JSON-like arguments, ...).
//
//   custom<&in_order<&policy::tool_pass_through, 1, 0>>("tool_pass_through", {{"ctx"}, {"tool_id"}})
//
// The core function takes its parameters in the Python order, like a
// plain bind(); the indexes list the Python parameters in the order their
// conversions run. Settings are snapshotted after the arguments.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "python/support/bind.hpp"

namespace velthorn::py {

namespace in_order_detail {

template <auto Fn, class Order, class Params = typename bind_detail::FnTraits<decltype(Fn)>::Params>
struct InOrder;

template <auto Fn, size_t... Order, class... A>
struct InOrder<Fn, std::index_sequence<Order...>, std::tuple<A...>> {
  using R = typename bind_detail::FnTraits<decltype(Fn)>::Result;
  using Holders = std::tuple<typename bind_detail::Conv<A>::Holder...>;
  static constexpr auto kIndexes = bind_detail::python_indexes<A...>();
  static constexpr bool kFromPython[] = {bind_detail::Conv<A>::kFromPython..., false};
  static_assert(sizeof...(Order) == kIndexes[sizeof...(A)], "every Python parameter is converted once");

  // The core parameter that Python parameter `k` is converted into.
  static constexpr size_t core_index(size_t k) {
    for (size_t i = 0; i < sizeof...(A); ++i)
      if (kFromPython[i] && kIndexes[i] == k) return i;
    return sizeof...(A);
  }

  template <size_t I>
  static bool load(const Args& a, Holders& h) {
    using C = bind_detail::Conv<std::tuple_element_t<I, std::tuple<A...>>>;
    return C::load(a[kIndexes[I]], a.param(kIndexes[I]), std::get<I>(h));
  }
  template <size_t I>
  static bool inject(Holders& h) {
    using C = bind_detail::Conv<std::tuple_element_t<I, std::tuple<A...>>>;
    if constexpr (C::kFromPython) {
      return true;
    } else {
      return C::inject(std::get<I>(h));
    }
  }

  template <size_t... I>
  static PyObject* call(const Args& a, std::index_sequence<I...>) {
    Holders h;
    if (!(load<core_index(Order)>(a, h) && ...) || !(inject<I>(h) && ...)) return nullptr;
    return ResultConverter<std::remove_cvref_t<R>>::to_py(Fn(bind_detail::pass<A>(std::get<I>(h))...));
  }
};

}  // namespace in_order_detail

template <auto Fn, size_t... Order>
PyObject* in_order(const Args& a) {
  using B = in_order_detail::InOrder<Fn, std::index_sequence<Order...>>;
  return B::call(a, std::make_index_sequence<std::tuple_size_v<typename bind_detail::FnTraits<decltype(Fn)>::Params>>());
}

}  // namespace velthorn::py
