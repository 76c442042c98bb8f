// A way for SQLite to write a file it fills from start to end (a backup's
// copy) in large pieces instead of one call per page.
#pragma once

namespace store {

// The name of a SQLite VFS that hands the system's own VFS the writes to
// its files gathered into pieces of up to 64 KiB, written in the same
// order as they were made; every other call first writes what is
// gathered. Its files have no shared memory, so they cannot hold a
// write-ahead log: for copies without a journal. Registered on first use;
// none when that failed.
const char* bulk_vfs();

}  // namespace store
