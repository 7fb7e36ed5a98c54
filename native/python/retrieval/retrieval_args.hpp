// Arguments of the retrieval functions: JSON file maps, the policy options
// of retrieve_core, named survivors, and the retrieval view of a catalog.
#pragma once

#include <memory>

#include "core/retrieval/decomposed_catalog.hpp"
#include "core/retrieval/retrieve_core.hpp"
#include "core/retrieval/retrieve_tools.hpp"
#include "core/retrieval/survivors.hpp"
#include "core/settings/path_config.hpp"
#include "python/support/converters.hpp"

namespace velthorn::py {

// A dict becomes a file map (key to value, values of any type); any other
// value, None included, an empty one. Conversion errors are raised.
bool json_files_from_py(PyObject* o, const char* param, JsonFileMap& out);

template <>
struct ArgConverter<JsonFileMap> {
  using Holder = JsonFileMap;
  static constexpr bool kFromPython = true;
  static bool load(PyObject* o, const Param& p, Holder& out) { return json_files_from_py(o, p.name, out); }
  static Holder& get(Holder& h) { return h; }
};

// The policy options dict of retrieve_core, or None: "prune_optional_tools",
// "system_preserve" and "mcp_preserve" (None or sequences of str), then
// "required_by_tool" if it is a dict, else "required_enum_values_by_tool"
// if that is one (str keys, sequences of str). Members are read with plain
// dict lookup; a missing member counts as None.
bool retrieve_options_from_py(PyObject* o, const char* param, RetrieveOptions& out);

// A survivors document: any JSON-like value with a "tools" array; ValueError
// 'survivors JSON must include a "tools" array' otherwise.
template <>
struct ArgConverter<NamedSurvivors> {
  using Holder = NamedSurvivors;
  static constexpr bool kFromPython = true;
  static bool load(PyObject* o, const Param& p, Holder& out);
  static Holder& get(Holder& h) { return h; }
};

// What retrieval needs from the catalog argument `o` (an index in any
// accepted form) under `paths`: kept with a NativeCatalogIndex across calls,
// made for this call otherwise. nullptr with a Python exception set when the
// index cannot be obtained.
std::shared_ptr<const RetrievalCatalog> retrieval_catalog_from_py(PyObject* o, const char* param,
                                                                  const PathConfig& paths);

}  // namespace velthorn::py
