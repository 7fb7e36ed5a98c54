/*
 * Turns Python arguments of the retrieval bindings into native values: JSON file maps, the
 * retrieve options dict, named survivors and a retrieval catalog. Each converter returns false on
 * failure. retrieval_catalog_from_py first asks for a native catalog handle and gets the retrieval
 * view derived for it under a per-function slot. Any other object is converted to a catalog index,
 * and a new view is built from it on every call.
 */
#include "python/retrieval/retrieval_args.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog/catalog_dict.hpp"
#include "python/catalog/catalog_index_arg.hpp"
#include "python/catalog/native_catalog_index.hpp"
#include "python/support/args.hpp"
#include "python/support/errors.hpp"

namespace velthorn::py {

namespace {

// A member of the options dict that is None or a sequence of str.
bool optional_text_list(PyObject* dict, const char* key, const char* param,
                        std::optional<std::vector<std::string>>& out) {
  // A missing key gives null here, just like None, and both leave out disengaged.
  PyObject* value = PyDict_GetItemString(dict, key);  // borrowed
  if (!value || value == Py_None) return true;
  // emplace engages out before the conversion, so an empty list [] gives an engaged empty vector,
  // which is distinct from an absent key.
  return arg_text_list(value, param, out.emplace());
}

// Tool name to enum value texts: str keys, sequences of str.
bool required_by_tool_from_py(PyObject* dict, const char* param, TextListMap& out) {
  PyObject* name = nullptr;
  PyObject* values = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(dict, &pos, &name, &values)) {
    std::string tool;
    std::vector<std::string> texts;
    if (!arg_text(name, param, tool) || !arg_text_list(values, param, texts)) return false;
    // If two keys convert to the same text, insert_or_assign lets the later one win.
    out.insert_or_assign(std::move(tool), std::move(texts));
  }
  return true;
}

}  // namespace

bool json_files_from_py(PyObject* o, const char* param, JsonFileMap& out) {
  JsonValue value;
  // When the argument is not given (o is null), the map is built from a default JsonValue.
  if (o && !arg_json(o, param, value)) return false;
  out = json_files_from_value(std::move(value));
  return true;
}

bool retrieve_options_from_py(PyObject* o, const char* param, RetrieveOptions& out) {
  // A missing options argument or None gives default options.
  if (!o || o == Py_None) {
    out = RetrieveOptions();
    return true;
  }
  if (!PyDict_Check(o)) {
    raise(PyExc_TypeError, "'" + type_name(o) + "' object cannot be converted to 'dict'");
    note_parameter(param);
    return false;
  }
  std::optional<std::vector<std::string>> prune_optional_tools, system_preserve, mcp_preserve;
  if (!optional_text_list(o, "prune_optional_tools", param, prune_optional_tools) ||
      !optional_text_list(o, "system_preserve", param, system_preserve) ||
      !optional_text_list(o, "mcp_preserve", param, mcp_preserve))
    return false;
  std::optional<TextListMap> required;
  // required_by_tool is checked first, and when it holds a dict the alias is ignored. A non-dict
  // value under either key is skipped. For example, {"required_by_tool": None,
  // "required_enum_values_by_tool": {"t": ["a"]}} uses the second key.
  for (const char* key : {"required_by_tool", "required_enum_values_by_tool"}) {
    PyObject* map = PyDict_GetItemString(o, key);  // borrowed
    if (!map || !PyDict_Check(map)) continue;
    if (!required_by_tool_from_py(map, param, required.emplace())) return false;
    break;
  }
  // The fourth field of the options is always given as nullopt here.
  out = process_groups_options_from_fields(std::move(system_preserve), std::move(mcp_preserve), std::move(required),
                                           std::nullopt, std::move(prune_optional_tools));
  return true;
}

bool ArgConverter<NamedSurvivors>::load(PyObject* o, const Param& p, NamedSurvivors& out) {
  JsonValue value;
  // As in json_files_from_py, a missing argument parses from a default JsonValue.
  if (o && !arg_json(o, p.name, value)) return false;
  Result<NamedSurvivors> parsed = NamedSurvivors::from_value(value);
  if (!parsed) {
    raise(parsed.failure());
    return false;
  }
  out = std::move(parsed).value();
  return true;
}

std::shared_ptr<const RetrievalCatalog> retrieval_catalog_from_py(PyObject* o, const char* param,
                                                                  const PathConfig& paths) {
  const std::string& prefix = paths.catalog_prefix;
  // make builds a catalog dict with json, md and tools members, and wraps the retrieval catalog
  // made from it in a shared pointer.
  auto make = [&paths, &prefix](const CatalogIndex& index, const std::shared_ptr<const CatalogDictFiles>& files) {
    JsonObject dict;
    dict.set("json", JsonValue(files->json));
    dict.set("md", JsonValue(files->md));
    dict.set("tools", JsonValue(index.tools.to_array()));
    return std::make_shared<const RetrievalCatalog>(make_retrieval_catalog(JsonValue(std::move(dict)), prefix, index, paths));
  };
  // The slot is this function: one retrieval view per handle.
  static const char kSlot = 0;
  if (Ref handle = native_catalog_handle(o)) {
    // The derived value comes back as const void. make is the builder passed for this slot, so the
    // cast back to RetrievalCatalog matches it.
    std::shared_ptr<const void> kept = native_catalog_derived(handle.get(), &kSlot, prefix, paths, make);
    return std::static_pointer_cast<const RetrievalCatalog>(kept);
  }
  std::shared_ptr<const CatalogIndex> index;
  // For any object that is not a handle, the dict files and the retrieval view are rebuilt from
  // the converted index on each call.
  if (!catalog_index_from_py(o, param, index)) return nullptr;
  return make(*index, std::make_shared<const CatalogDictFiles>(catalog_dict_files(*index, prefix, paths)));
}

}  // namespace velthorn::py
