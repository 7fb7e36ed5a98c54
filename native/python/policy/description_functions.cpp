// Description reinstatement from Python.

#include "core/catalog/catalog_index.hpp"
#include "core/policy/descriptions.hpp"
#include "python/catalog/catalog_index_arg.hpp"
#include "python/policy/context_arg.hpp"
#include "python/support/bind.hpp"

namespace velthorn::py {

namespace {

using namespace policy;

// The index argument is converted (so its errors reach the caller) but
// plays no part: the build catalog holds every chunk that can come back.
JsonValue reinstate_entries(JsonValue entries, const JsonValue& build_catalog, const CatalogIndex&,
                            const PolicyContext& context, const PathConfig& paths) {
  return append_description_reinstate_entries(context, std::move(entries), build_catalog, paths);
}

const Family kDescriptionFunctions({
    bind<&reinstate_entries, Lock::Held, ConvertOrder<3, 0, 1, 2>>(
        "append_description_reinstate_entries", {{"entries"}, {"build_catalog"}, {"catalog_index"}, {"ctx"}}),
    bind<&needs_description_reinstate>("needs_description_reinstate", {{"ctx"}}),
});

}  // namespace

}  // namespace velthorn::py
