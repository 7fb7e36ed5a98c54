// Keys and relative paths from Python.

#include "core/catalog/enums.hpp"
#include "core/keys/keys.hpp"
#include "python/support/bind.hpp"

namespace velthorn::py {

namespace {

// Each bind builds the Python wrapper from the core function's own signature; every name given
// here must also stand in the module's registration order.
const Family kKeys({
    bind<&to_decomposed_key>("to_decomposed_key", {{"file_path"}}),
    bind<&get_root_tool_key>("get_root_tool_key", {{"file_path"}}),
    bind<&tool_id_from_decomposed_rel>("tool_id_from_decomposed_rel", {{"rel_path"}}),
    bind<&collect_enums>("collect_enums", {{"schema"}}),
});

}  // namespace

}  // namespace velthorn::py
