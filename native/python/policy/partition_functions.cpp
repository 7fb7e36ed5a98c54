// Catalog partition and merge from Python. The partition itself runs
// without the interpreter lock, on the converted dictionary.

#include "core/policy/partition.hpp"
#include "python/policy/context_arg.hpp"
#include "python/support/pair_result.hpp"
#include "python/support/bind.hpp"

namespace velthorn::py {

namespace {

using namespace policy;

const Family kPartitionFunctions({
    bind<&partition_catalog, Lock::Released>("partition_catalog", {{"data"}, {"ctx"}}),
    bind<&merge_catalog>("merge_catalog", {{"processed"}, {"pinned"}}),
    bind<&catalog_needs_partition>("catalog_needs_partition", {{"data"}, {"ctx"}}),
    bind<&catalog_needs_pruned_recompose>("catalog_needs_pruned_recompose", {{"data"}, {"ctx"}}),
});

}  // namespace

}  // namespace velthorn::py
