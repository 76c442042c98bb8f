// The modes of the files that hold the user's planner: only the user reads
// them. On a machine with other accounts (and a home folder that is 0755,
// as Debian makes it) a file made under the usual umask 022 is readable by
// every local user, so these are made without group or other bits whatever
// the umask, and an older file found with them loses them. Bits are only
// ever taken away: a file the user made read-only stays read-only.
#pragma once

#include <filesystem>

#include "core/base/error.h"

namespace store {

// Makes `folder` and every missing folder above it with mode 0700. Folders
// that exist keep their mode: they may be the user's own (a home, /tmp).
Status make_private_folders(const std::filesystem::path& folder);

// Takes the group and other bits off `path` when it exists (symbolic links
// followed); a file we may not change (another user's) is left as it is.
void tighten(const std::filesystem::path& path);

// Before SQLite opens `db` for writing: a missing database file is made
// empty with mode 0600, and an existing one with its "-wal" and "-shm" is
// tightened. SQLite gives a new "-wal" and "-shm" the database's own mode,
// so from here on every file of the database is private. Whatever stops
// the making (a folder we may not write) is left to SQLite to report.
void prepare_private_database(const std::filesystem::path& db);

}  // namespace store
