// Names of the registration order whose bindings are not built yet; they
// are left out of the module. Every other name of the order must have a
// binding. The registration test reads this list too: one quoted name a line.
#pragma once

namespace velthorn::py {

inline constexpr const char* kPlannedNames[] = {
    "resolve_build_catalog",
    "retrieve_catalog_tool_count",
    "retrieve_core",
    "load_catalog",
    "chunk_survivor_key",
    "removed_chunks",
    "DecomposedCatalog",
    "retrieve_tools",
    "resolve_survivors_from_names",
    "recompose_tools_from_names",
};

}  // namespace velthorn::py
