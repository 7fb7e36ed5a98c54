// Fuzz target: the key grammar. Every operation takes any text; a catalog
// path that is accepted never leads outside its directory.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/catalog_io/catalog_paths.hpp"
#include "core/keys/keys.hpp"
#include "core/settings/path_config.hpp"

using namespace velthorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  PathConfig paths;
  if (auto key = to_decomposed_key(text); key && !key->starts_with("schemas/decomposed")) __builtin_trap();
  if (auto key = to_skills_decomposed_key(text); key && !key->starts_with("skills/decomposed")) __builtin_trap();
  // A root key ends with the extension, unless the path named a root chunk
  // already: then it is that path's key ("a.json\\" gives "a.json/").
  if (auto root = get_root_tool_key(text, paths);
      root && !root->ends_with(paths.json_ext) && root != to_decomposed_key(text))
    __builtin_trap();
  (void)tool_id_from_decomposed_rel(text, paths);
  (void)path_components(text);
  if (Result<CatalogPath> path = catalog_path(text)) {
    std::string_view rel = path->rel;
    if (rel.empty() || rel.front() == '/' || rel.back() == '/' || rel.find("//") != std::string_view::npos)
      __builtin_trap();
    for (std::string_view part : path_components(rel))
      if (part == ".." || part == "." || part.size() > 255) __builtin_trap();
    if (path->name().empty()) __builtin_trap();
  }
  return 0;
}
