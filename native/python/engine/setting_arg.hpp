// The token setting a request counts in, as it crosses the boundary: a
// tuple (encoding name, ordinary flag) in both directions.
#pragma once

#include "core/engine/token_setting.hpp"
#include "python/support/converters.hpp"

namespace velthorn::py {

// A (str, bool) tuple becomes the counter of that setting: TypeError for
// another shape, ValueError "unsupported tiktoken encoding: {}" for a name
// no encoder exists for.
bool setting_counter_from_py(PyObject* o, const char* param, std::optional<engine::SettingCounter>& out);

template <>
struct ArgConverter<engine::SettingCounter> {
  using Holder = std::optional<engine::SettingCounter>;
  static constexpr bool kFromPython = true;
  static bool load(PyObject* o, const Param& p, Holder& out) { return setting_counter_from_py(o, p.name, out); }
  static const engine::SettingCounter& get(const Holder& h) { return *h; }
};

template <>
struct ResultConverter<engine::TokenSetting> {
  static PyObject* to_py(engine::TokenSetting&& setting) {
    return Py_BuildValue("(sN)", setting.encoding.c_str(), PyBool_FromLong(setting.ordinary));
  }
};

}  // namespace velthorn::py
