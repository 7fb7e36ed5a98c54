// Conversion between Python objects and the C++ types of core operations.
//
// A binding's conversions follow from the parameter and result types of the
// core function it calls (bind.hpp): ArgConverter<T> turns one argument into
// a T, ResultConverter<T> turns a T into a new Python object. A family adds
// a type of its own by specialising either template in its own header, which
// its binding file includes before it binds.
//
// ArgConverter<T>, for a parameter type T without const and reference:
//   Holder          what the converted argument is stored in during the call
//   get(holder)     the value handed to the core function
//   and either
//   load(o, param, holder)  a Python parameter: `o` is the argument, nullptr
//                   when it was omitted (or None where the default is None);
//                   returns false with a Python exception set, noted with
//                   the parameter's name;
//   or
//   inject(holder)  not a Python parameter (kFromPython false): a settings
//                   snapshot taken once per call, before the core runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "core/settings/path_config.hpp"
#include "core/settings/runtime_config.hpp"
#include "core/tokenizer/tokenizer.hpp"
#include "python/support/args.hpp"
#include "python/support/convert.hpp"
#include "python/support/errors.hpp"
#include "python/support/gc_pause.hpp"
#include "python/support/python.hpp"
#include "python/support/signature.hpp"

namespace velthorn::py {

template <class T, class Enable = void>
struct ArgConverter;  // no specialisation: the type cannot be bound

template <class T, class Enable = void>
struct ResultConverter;

// ---- Arguments -------------------------------------------------------------

// Values read by one of the converters of args.hpp; when omitted, the
// default written in the signature ("60", "True", "'x'") is parsed.
template <class T, bool (*Convert)(PyObject*, const char*, T&)>
struct PlainArg {
  using Holder = T;
  static constexpr bool kFromPython = true;
  static bool load(PyObject* o, const Param& p, T& out) {
    return o ? Convert(o, p.name, out) : default_argument(p, out);
  }
  static T& get(T& h) { return h; }
};

template <>
struct ArgConverter<std::string> : PlainArg<std::string, &arg_text> {};
template <>
struct ArgConverter<uint64_t> : PlainArg<uint64_t, &arg_u64> {};
template <>
struct ArgConverter<double> : PlainArg<double, &arg_double> {};
template <>
struct ArgConverter<bool> : PlainArg<bool, &arg_bool> {};
template <>
struct ArgConverter<JsonValue> : PlainArg<JsonValue, &arg_json> {};
template <>
struct ArgConverter<std::vector<std::string>> : PlainArg<std::vector<std::string>, &arg_text_list> {};

// A text parameter the core reads as a view.
template <>
struct ArgConverter<std::string_view> : PlainArg<std::string, &arg_text> {
  static std::string_view get(const std::string& h) { return h; }
};

// A parameter whose default is None: empty when omitted or None.
template <class T>
struct ArgConverter<std::optional<T>> {
  using Inner = ArgConverter<T>;
  using Holder = std::optional<typename Inner::Holder>;
  static constexpr bool kFromPython = true;
  static bool load(PyObject* o, const Param& p, Holder& out) {
    if (!o) {
      out.reset();
      return true;
    }
    return Inner::load(o, p, out.emplace());
  }
  static decltype(auto) get(Holder& h) {
    if constexpr (std::is_same_v<typename Inner::Holder, T>) {
      return (h);  // the holder is the optional itself
    } else {
      return h ? std::optional<T>(Inner::get(*h)) : std::optional<T>();
    }
  }
};

// Settings: one snapshot per call, taken while the arguments are converted.
template <class Record, Record (*Snapshot)()>
struct SnapshotArg {
  using Holder = Record;
  static constexpr bool kFromPython = false;
  static bool inject(Record& out) {
    out = Snapshot();
    return true;
  }
  static Record& get(Record& h) { return h; }
};

template <>
struct ArgConverter<PathConfig> : SnapshotArg<PathConfig, &path_snapshot> {};
template <>
struct ArgConverter<RuntimeConfig> : SnapshotArg<RuntimeConfig, &runtime_snapshot> {};

// The encoder and setting every count of the call uses.
template <>
struct ArgConverter<tokens::TokenCounter> {
  using Holder = std::optional<tokens::TokenCounter>;
  static constexpr bool kFromPython = false;
  static bool inject(Holder& out) {
    Result<tokens::TokenCounter> counter = tokens::current_counter();
    if (!counter) {
      raise(counter.failure());
      return false;
    }
    out.emplace(std::move(counter).value());
    return true;
  }
  static tokens::TokenCounter& get(Holder& h) { return *h; }
};

// Converts argument `i` of parsed arguments into `out` with the type's
// converter (for hand-written bindings).
template <class T>
bool load_arg(const Args& a, size_t i, T& out) {
  return ArgConverter<T>::load(a[i], a.param(i), out);
}

// ---- Results ---------------------------------------------------------------

template <>
struct ResultConverter<bool> {
  static PyObject* to_py(bool v) { return PyBool_FromLong(v); }
};
template <>
struct ResultConverter<uint64_t> {
  static PyObject* to_py(uint64_t v) { return PyLong_FromUnsignedLongLong(v); }
};
template <>
struct ResultConverter<int64_t> {
  static PyObject* to_py(int64_t v) { return PyLong_FromLongLong(v); }
};
template <>
struct ResultConverter<double> {
  static PyObject* to_py(double v) { return PyFloat_FromDouble(v); }
};
template <>
struct ResultConverter<std::string> {
  static PyObject* to_py(const std::string& v) { return utf8_to_py(v); }
};
template <>
struct ResultConverter<std::string_view> {
  static PyObject* to_py(std::string_view v) { return utf8_to_py(v); }
};
template <>
struct ResultConverter<JsonValue> {
  static PyObject* to_py(const JsonValue& v) {
    GcPause pause;
    return value_to_py(v);
  }
};
template <>
struct ResultConverter<JsonArray> {
  static PyObject* to_py(const JsonArray& v) {
    GcPause pause;
    return array_to_py(v);
  }
};

// A list of converted elements.
template <class T>
struct ResultConverter<std::vector<T>, std::enable_if_t<!std::is_same_v<T, JsonValue>>> {
  static PyObject* to_py(const std::vector<T>& items) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(items.size()));
    if (!list) return nullptr;
    for (size_t i = 0; i < items.size(); ++i) {
      PyObject* item = ResultConverter<T>::to_py(items[i]);
      if (!item) {
        Py_DECREF(list);
        return nullptr;
      }
      PyList_SetItem(list, static_cast<Py_ssize_t>(i), item);
    }
    return list;
  }
};

// Absent values are None.
template <class T>
struct ResultConverter<std::optional<T>> {
  static PyObject* to_py(std::optional<T>&& v) {
    if (!v) Py_RETURN_NONE;
    return ResultConverter<T>::to_py(std::move(*v));
  }
};

// A core failure becomes the Python exception of its kind.
template <class T>
struct ResultConverter<Result<T>> {
  static PyObject* to_py(Result<T>&& r) {
    if (!r) return raise(r.failure());
    return ResultConverter<T>::to_py(std::move(r).value());
  }
};
template <>
struct ResultConverter<Done> {
  static PyObject* to_py(Done) { Py_RETURN_NONE; }
};

}  // namespace velthorn::py
