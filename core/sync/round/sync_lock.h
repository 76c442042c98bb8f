// The lock that keeps two sync operations on one database apart, across
// processes: "<database>.sync-lock", an exclusive flock held for as long as
// a round, turning sync on or off, a reset, a switch or a deletion runs.
//
// Transactions alone do not suffice: a round lists the place, packs and
// uploads over many of them, and a switch beside it would see its new
// files written to the old place under a device id that then stays live
// there for good.
//
// flock locks belong to the open file, so two stores of one process
// exclude each other as two processes do; the lock goes with the process
// when it dies.
#pragma once

#include <string>

#include "core/store/db.h"
#include "core/base/error.h"

namespace corvane::sync {

class SyncLock {
 public:
  // Takes the lock of the connection's database file without waiting.
  // Fails at once with "Another Corvane program is syncing right now. Try
  // again in a moment." when someone holds it. A database without a file
  // (in memory) is nobody else's: its lock holds nothing.
  static store::Result<SyncLock> take(store::Connection& db);

  SyncLock(SyncLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  SyncLock& operator=(SyncLock&&) = delete;
  SyncLock(const SyncLock&) = delete;
  ~SyncLock();

 private:
  explicit SyncLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The lock file's path for a database file.
std::string lock_path(const std::string& database);

}  // namespace corvane::sync
