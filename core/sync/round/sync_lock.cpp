/*
 * Opens a lock file beside the database and takes an exclusive flock on it; the returned SyncLock
 * owns the descriptor until its destructor closes it.
 */
#include "core/sync/round/sync_lock.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/l10n.h"

namespace corvane::sync {

std::string lock_path(const std::string& database) { return database + ".sync-lock"; }

store::Result<SyncLock> SyncLock::take(store::Connection& db) {
  const char* name = sqlite3_db_filename(db.raw(), "main");
  if (!name || !*name) return SyncLock(-1);
  const std::string path = lock_path(name);
  int fd = -1;
  do {
    // Without O_CLOEXEC a program started meanwhile would inherit the descriptor and keep the lock
    // held after this one closes it.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return store::Error::file(errno);
  int rc = 0;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved first because close() may overwrite errno, which tells a held lock (EWOULDBLOCK) from
    // a real file error.
    const int why = errno;
    ::close(fd);
    if (why == EWOULDBLOCK)
      return store::Error::message(l10n::fill("Another Corvane program is syncing right now. Try again in a moment."));
    return store::Error::file(why);
  }
  return SyncLock(fd);
}

SyncLock::~SyncLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the file releases the lock
}

}  // namespace corvane::sync
