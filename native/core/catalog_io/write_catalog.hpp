// Writing a catalog index into a directory, incrementally, with pruning.
#pragma once

#include <optional>
#include <string>

#include "core/catalog/catalog_index.hpp"
#include "core/result.hpp"
#include "core/settings/path_config.hpp"

namespace velthorn {

// Creates `output_dir` (and its parents) and its "schemas" subdirectory,
// then writes every file of the index below it: a file whose bytes already
// equal the text is left untouched, any other is replaced atomically. With
// `prune`, every other non-hidden file below the directory is deleted and
// the directories left empty are removed.
//
// Nothing outside `output_dir` is created, changed or deleted: unsafe keys
// (absolute, with "..", naming the directory itself, or leading through a
// symbolic link inside it) are refused with a ValueError before anything is
// written, and no symbolic link below the directory is followed. So are an
// empty `output_dir`, one holding a NUL, and, with `prune`, a directory
// that holds other entries but no catalog, or a catalog that an index
// without files would empty (write_checks.hpp). Keys that cannot all be
// written (a name too long for the file system, a file where another key
// needs a directory, or where a directory exists) fail with the OS error
// before the first write. Other file-system failures are OS errors with the
// system's text.
//
// The directory is opened once (its last component never through a
// symbolic link, output_dir.hpp) and every check, write and deletion goes
// through that descriptor. The whole write holds the catalog's exclusive
// lock: a second writer of the same directory is refused at once. `paths`
// tell pruning which names are the catalog's (prune.hpp).
Status write_catalog_index(const CatalogIndex& index, const std::string& output_dir, bool prune,
                           const PathConfig& paths);

// The same, with the directory and the prune flag defaulting to the
// configured `default_catalog_dir` and `write_catalog_prune`.
Status write_catalog_index_resolved(const CatalogIndex& index, const std::optional<std::string>& output_dir,
                                    std::optional<bool> prune, const PathConfig& config);

}  // namespace velthorn
