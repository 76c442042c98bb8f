/*
 * Passes a file's writes on to the system VFS in larger pieces. SQLite opens a file through
 * bulk_open, which opens the system's file behind it and then installs the method table. From then
 * on bulk_write gathers adjoining writes in memory, and hand_on writes them out before a call that
 * depends on the file's contents, length or durability. The VFS itself is a copy of the system's
 * one with its open function replaced, registered once by bulk_vfs.
 */
#include "core/store/bulk_vfs.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace store {
namespace {

// The system VFS writes at most 128 KiB less one byte in one call (it
// takes a larger write as a full disk): sixteen pages of 4 KiB a piece.
constexpr std::size_t kPiece = std::size_t{64} << 10;

sqlite3_vfs* system_vfs = nullptr;

struct BulkFile {
  // Must stay first: SQLite knows the file by a pointer to this member, and of() casts that back
  // to the BulkFile.
  sqlite3_file base;
  sqlite3_file* real;    // the system VFS's file, right after this one
  // A pointer because SQLite supplies raw memory and runs no constructor; bulk_open creates the
  // string and bulk_close deletes it.
  std::string* waiting;  // written bytes not yet handed on, from `at`
  sqlite3_int64 at;
};

BulkFile* of(sqlite3_file* file) { return reinterpret_cast<BulkFile*>(file); }

// The buffer holds at most kPiece bytes, so its size fits an int. It is emptied whatever the
// result, so a failed write is reported once, to the call that caused it.
int hand_on(BulkFile* f) {
  if (f->waiting->empty()) return SQLITE_OK;
  const int rc = f->real->pMethods->xWrite(f->real, f->waiting->data(), static_cast<int>(f->waiting->size()), f->at);
  f->waiting->clear();
  return rc;
}

int bulk_close(sqlite3_file* file) {
  BulkFile* f = of(file);
  // The system file is closed even when this write fails, and the write's error then wins over the
  // close's result.
  const int rc = hand_on(f);
  const int closed = f->real->pMethods->xClose(f->real);
  delete f->waiting;
  f->waiting = nullptr;
  return rc != SQLITE_OK ? rc : closed;
}

int bulk_read(sqlite3_file* file, void* out, int n, sqlite3_int64 at) {
  BulkFile* f = of(file);
  // The range asked for may still be in memory.
  if (const int rc = hand_on(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xRead(f->real, out, n, at);
}

int bulk_write(sqlite3_file* file, const void* data, int n, sqlite3_int64 at) {
  BulkFile* f = of(file);
  const auto size = static_cast<std::size_t>(n);
  // With 4 KiB pages from offset 0, sixteen writes fill the buffer to 65536 bytes. The
  // seventeenth, at 65536, follows on but no longer fits, so the piece is written at 0 and a new
  // one starts at 65536.
  const bool follows = !f->waiting->empty() && at == f->at + static_cast<sqlite3_int64>(f->waiting->size());
  if (follows && f->waiting->size() + size <= kPiece) {
    f->waiting->append(static_cast<const char*>(data), size);
    return SQLITE_OK;
  }
  if (const int rc = hand_on(f); rc != SQLITE_OK) return rc;
  if (size >= kPiece) return f->real->pMethods->xWrite(f->real, data, n, at);
  f->at = at;
  f->waiting->assign(static_cast<const char*>(data), size);
  return SQLITE_OK;
}

int bulk_truncate(sqlite3_file* file, sqlite3_int64 size) {
  BulkFile* f = of(file);
  // Written later, the gathered bytes could make the shortened file grow again.
  if (const int rc = hand_on(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xTruncate(f->real, size);
}

int bulk_sync(sqlite3_file* file, int flags) {
  BulkFile* f = of(file);
  if (const int rc = hand_on(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xSync(f->real, flags);
}

int bulk_file_size(sqlite3_file* file, sqlite3_int64* size) {
  BulkFile* f = of(file);
  // With 4096 bytes waiting for an empty file, the system would answer 0.
  if (const int rc = hand_on(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xFileSize(f->real, size);
}

int bulk_lock(sqlite3_file* file, int level) { return of(file)->real->pMethods->xLock(of(file)->real, level); }

int bulk_unlock(sqlite3_file* file, int level) {
  BulkFile* f = of(file);
  // Once the lock is released another connection may read the file.
  if (const int rc = hand_on(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xUnlock(f->real, level);
}

int bulk_reserved(sqlite3_file* file, int* out) {
  return of(file)->real->pMethods->xCheckReservedLock(of(file)->real, out);
}

int bulk_control(sqlite3_file* file, int op, void* arg) {
  BulkFile* f = of(file);
  if (const int rc = hand_on(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xFileControl(f->real, op, arg);
}

int bulk_sector(sqlite3_file* file) { return of(file)->real->pMethods->xSectorSize(of(file)->real); }

int bulk_traits(sqlite3_file* file) { return of(file)->real->pMethods->xDeviceCharacteristics(of(file)->real); }

// Version 1: no shared memory and no mapping of the file.
const sqlite3_io_methods kMethods = {
    1,         bulk_close,  bulk_read,     bulk_write,   bulk_truncate, bulk_sync, bulk_file_size, bulk_lock,
    bulk_unlock, bulk_reserved, bulk_control, bulk_sector, bulk_traits, nullptr,   nullptr,        nullptr,
    nullptr,   nullptr,     nullptr,
};

int bulk_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  BulkFile* f = of(file);
  // SQLite calls xClose only when this is set, so a failed open leaves it null.
  f->base.pMethods = nullptr;
  f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + sizeof(BulkFile));
  f->waiting = nullptr;
  f->at = 0;
  const int rc = system_vfs->xOpen(system_vfs, name, f->real, flags, out_flags);
  if (rc != SQLITE_OK || !f->real->pMethods) return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
  f->waiting = new (std::nothrow) std::string;
  if (!f->waiting) {
    // No xClose will come from SQLite for this file.
    f->real->pMethods->xClose(f->real);
    return SQLITE_NOMEM;
  }
  f->base.pMethods = &kMethods;
  return SQLITE_OK;
}

sqlite3_vfs bulk;

}  // namespace

const char* bulk_vfs() {
  static std::once_flag once;
  static bool registered = false;
  std::call_once(once, [] {
    system_vfs = sqlite3_vfs_find(nullptr);
    if (!system_vfs) return;
    bulk = *system_vfs;
    // Room for the system's file, which bulk_open places right behind the BulkFile.
    bulk.szOsFile = static_cast<int>(sizeof(BulkFile)) + system_vfs->szOsFile;
    bulk.zName = "corvane-bulk";
    bulk.pNext = nullptr;
    bulk.xOpen = bulk_open;
    // Zero keeps the system VFS the default. A failure is remembered, not retried.
    registered = sqlite3_vfs_register(&bulk, 0) == SQLITE_OK;
  });
  return registered ? bulk.zName : nullptr;
}

}  // namespace store
