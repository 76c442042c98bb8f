// Opening a store the way every program must: with sync's hook installed,
// so that each write the store commits is captured for sync.
//
// Programs open their stores here rather than with store::Store::open; a
// program that calls the store's free functions that open a database of
// their own (restoring a backup) calls install_store_hook() first. Without
// the hook the store opens nothing for writing.
#pragma once

#include <filesystem>
#include <string>

#include "core/base/error.h"
#include "core/store/store.h"

namespace corvane::sync {

// Installs sync's hook into the store for the whole process; calling it
// again changes nothing. Any thread may call it.
void install_store_hook();

// store::Store::open and store::Store::open_default after install_store_hook().
store::Result<store::Store> open_store(const std::filesystem::path& path);
store::Result<store::Store> open_default_store();

// The file of the store's database as SQLite names it (what the sync lock
// and a round on another connection go by); empty for a database without
// a file.
std::string database_file(store::Store& store);

}  // namespace corvane::sync
