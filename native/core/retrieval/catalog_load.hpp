// Loading a catalog directory written by catalog writing: the decomposed
// JSON chunks and the Markdown files (enum values, skills) as the entries of
// a catalog dictionary {"json": [...], "md": [...]}, in directory-walk
// order.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "core/settings/path_config.hpp"

namespace velthorn {

// One file's catalog entry, as the load passes it on.
struct LoadedEntry {
  const JsonValue* entry;
  bool markdown;  // for the "md" list, else "json"
};

// Receives the entries of a load on the calling thread, in walk order, a
// run at a time as soon as every file before them is read, while later
// files are still being read. The entries are freed once it returns.
// False ends the load (the receiver keeps its own failure).
using EntryReceiver = std::function<bool(std::span<const LoadedEntry> run)>;

// Walks `dir_path` (symbolic links below it are skipped: the load never
// leaves the directory, and no link can make the walk go round), keeps the files below "schemas/decomposed" or "skills/decomposed"
// whose extension matches the configured Markdown or JSON extension (ASCII
// case-insensitive) and passes them to `receive` as file entries with score
// 0.0. The entries received make the catalog only when the load succeeds:
// a failure found later ends it all the same.
//
// Fails (an OS failure) with "Directory not found: {dir_path}", with the
// system's text when a directory cannot be listed or a JSON chunk cannot be
// read (also when it is not UTF-8), or with the JSON reader's text, which
// names line and column, when a JSON chunk does not parse; when the
// receiver ends the load, with a failure that says so. Unreadable Markdown
// files are skipped. When nothing is found, writes
// "Warning: No .json or .md files found in {dir_path}" to standard error.
// Reads only; nothing on disk is changed.
//
// The load is a snapshot: a write that replaces the catalog's "schemas"
// tree meanwhile (generation.hpp) makes it start again, after `restart()`
// tells the receiver that every entry it got so far is void; a catalog
// rewritten throughout eight attempts fails the load (an OS failure). The
// staging directories of writes are never entered.
Status load_catalog_entries(std::string_view dir_path, const PathConfig& paths, const EntryReceiver& receive,
                            const std::function<void()>& restart);

}  // namespace velthorn
