// Backups: complete copies of the database in a "Backups" folder beside
// it, named by the local time they were made; only the newest ten stay.
//
// A copy is first written under a hidden name that the backup pattern does
// not match, flushed, and only then renamed to its own name, so a copy cut
// short (a crash, a full disk) is never taken for a backup nor counted
// among the ten kept. What a killed backup left under such a name is swept
// before the next one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <system_error>
#include <vector>

#include "core/base/leftover.h"
#include "core/store/bulk_vfs.h"
#include "core/store/private_files.h"
#include "core/base/dates.h"
#include "core/store/store.h"

namespace store {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kKept = 10;
constexpr std::string_view kPrefix = "corvane-";
constexpr std::string_view kSuffix = ".sqlite";

BackupHook backup_hook = nullptr;

bool is_backup_name(const std::string& name) {
  return name.size() >= kPrefix.size() + kSuffix.size() && name.starts_with(kPrefix) &&
         name.ends_with(kSuffix);
}

// "corvane-YYYYMMDD-HHMMSS-mmm.sqlite" for the local time of `ms`.
std::string backup_name(std::int64_t ms) {
  std::int64_t seconds = ms / 1000;
  std::int64_t millis = ms % 1000;
  if (millis < 0) {
    millis += 1000;
    seconds -= 1;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  char stamp[32] = "00000000-000000";
  if (localtime_r(&t, &local)) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  char ms_text[8];
  std::snprintf(ms_text, sizeof ms_text, "%03d", static_cast<int>(millis));
  return std::string(kPrefix) + stamp + "-" + ms_text + std::string(kSuffix);
}

// SQLite reads a name starting "file:" as a URI and ":memory:" as a private
// database; "./" in front keeps such relative names plain file names.
std::string sqlite_name(const fs::path& path) {
  std::string s = path.string();
  if (s.rfind("file:", 0) == 0 || s == ":memory:") return "./" + s;
  return s;
}

// What SQLite may keep beside a database it writes, under its name.
constexpr const char* kBeside[] = {"-journal", "-wal", "-shm"};

// Removes a partial copy with whatever SQLite kept beside it.
void remove_partial(const fs::path& partial) {
  ::unlink(partial.c_str());
  for (const char* tail : kBeside) ::unlink((partial.string() + tail).c_str());
}

// Removes the partial copies (and their journals) that killed backups left
// in `folder`: ".{backup name}.{pid}.tmp", with or without a journal's
// suffix. Failures are ignored; the backup does not depend on them.
void sweep(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::path> gone;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string full = it->path().filename().string();
    std::string_view name = full;
    for (std::string_view tail : kBeside)
      if (name.ends_with(tail)) name.remove_suffix(tail.size());
    auto parsed = leftover::parse(name);
    if (!parsed || !parsed->stem.starts_with('.') || !is_backup_name(std::string(parsed->stem.substr(1)))) continue;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    if (leftover::stale(it->path(), parsed->pid)) gone.push_back(it->path());
  }
  for (const auto& path : gone) fs::remove(path, ec);
}

Status flush(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return Error::file(errno);
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return Error::file(err);
  return {};
}

// A backup of the same name exists already (two made within one
// millisecond): reported as SQLite reports a copy onto an existing file.
Error target_exists() { return Error::database(SQLITE_ERROR, "output file already exists"); }

// Renames without replacing a backup already at `to`; where the file
// system lacks RENAME_NOREPLACE a hard link gives the same guarantee.
Status rename_noreplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno == EEXIST) return target_exists();
  if (errno != EINVAL && errno != ENOSYS) return Error::file(errno);
  if (::link(from.c_str(), to.c_str()) != 0)
    return errno == EEXIST ? target_exists() : Error::file(errno);
  ::unlink(from.c_str());
  return {};
}

// The database's pages copied as they are by SQLite's online backup, on a
// second, short-lived connection: one consistent snapshot in one read
// transaction, taken while other connections keep reading and writing, at
// the cost of a file copy (rebuilding the file with VACUUM INTO costs
// several times that on a large database). The copy is then marked as
// outside write-ahead logging, so it is one self-contained file as before.
Status copy_database(const fs::path& db, const fs::path& target) {
  // No CREATE: a database removed since it was looked at must not come back
  // as an empty file that is then backed up.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  auto conn = Connection::open(sqlite_name(db), flags);
  if (!conn) return conn.error();
  if (auto timeout = conn->busy_timeout(5000); !timeout) return timeout.error();
  // The backup reads every page once; mapped, they are read without a
  // system call each (where the file cannot be mapped, as before). It
  // writes them in order, first to last: the copy's writes are handed to
  // the system sixteen pages at a time.
  if (auto map = conn->prepare_once("PRAGMA mmap_size = 1099511627776")) (void)map->run();
  auto copy =
      Connection::open(sqlite_name(target), SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, bulk_vfs());
  if (!copy) return copy.error();
  if (auto timeout = copy->busy_timeout(5000); !timeout) return timeout.error();
  // The copy is flushed once, whole, before it takes its name; a copy cut
  // short is removed, so its own journal and flushes would buy nothing.
  for (const char* pragma : {"PRAGMA synchronous = OFF", "PRAGMA journal_mode = OFF"}) {
    auto set = copy->prepare_once(pragma);
    if (!set) return set.error();
    if (auto ran = set->run(); !ran) return ran;
  }
  sqlite3_backup* backup = sqlite3_backup_init(copy->raw(), "main", conn->raw(), "main");
  if (!backup) return Error::database(sqlite3_extended_errcode(copy->raw()), sqlite3_errmsg(copy->raw()));
  int rc = sqlite3_backup_step(backup, -1);
  // A writer holding the file for a moment: the busy handler has waited
  // already, so one more whole step is all that is tried.
  if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) rc = sqlite3_backup_step(backup, -1);
  const int done = sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) return Error::database(rc, sqlite3_errstr(rc));
  if (done != SQLITE_OK) return Error::database(sqlite3_extended_errcode(copy->raw()), sqlite3_errmsg(copy->raw()));
  return {};
}

// Marks the closed copy as a database without a write-ahead log, as
// "PRAGMA journal_mode = DELETE" leaves it (the two format bytes of its
// header, 1 and 1), and flushes it. A copy of an empty file stays empty.
Status seal(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return Error::file(errno);
  struct stat st;
  int rc = ::fstat(fd, &st);
  const char legacy[2] = {1, 1};
  if (rc == 0 && st.st_size >= 100)
    rc = ::pwrite(fd, legacy, sizeof legacy, 18) == static_cast<ssize_t>(sizeof legacy) ? 0 : -1;
  if (rc == 0) rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return Error::file(err);
  return {};
}

// Writes the copy under `partial` (created here, empty, so nothing of
// anyone else's is ever overwritten or removed), flushes it and gives it
// its final name. On any failure the partial copy is removed.
Status write_copy(const fs::path& db, const fs::path& partial, const fs::path& final_path) {
  // A copy holds everything the database does, so it is as private.
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Error::file(errno);
  ::close(fd);
  Status done = copy_database(db, partial);
  if (done && backup_hook) done = backup_hook(partial);
  if (done) done = seal(partial);
  if (done) done = rename_noreplace(partial, final_path);
  if (!done) {
    remove_partial(partial);
    return done;
  }
  (void)flush(final_path.parent_path(), O_RDONLY | O_DIRECTORY);  // best effort
  return {};
}

// Deletes all but the newest ten backups, oldest first, sparing `made` and
// `keep`. The first deletion that fails stops the pruning.
Status prune(const fs::path& folder, const fs::path& made,
             const std::optional<fs::path>& keep) {
  std::error_code ec;
  std::vector<fs::path> found;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_backup_name(it->path().filename().string())) continue;
    std::error_code type_ec;
    if (it->is_directory(type_ec)) continue;
    // Older releases made them readable by everyone.
    tighten(it->path());
    found.push_back(it->path());
  }
  if (ec) return Error::file(ec);
  std::sort(found.begin(), found.end());
  if (found.size() <= kKept) return {};
  const std::size_t surplus = found.size() - kKept;
  for (std::size_t i = 0; i < surplus; ++i) {
    const fs::path& old = found[i];
    std::error_code same_ec;
    if (old == made || (keep && fs::equivalent(old, *keep, same_ec))) continue;
    if (!fs::remove(old, ec) && ec) return Error::file(ec);
  }
  return {};
}

}  // namespace

void set_backup_hook(BackupHook hook) { backup_hook = hook; }

Result<std::optional<fs::path>> write_backup(const fs::path& db,
                                             const std::optional<fs::path>& keep) {
  struct stat st;
  if (::stat(db.c_str(), &st) != 0) return std::optional<fs::path>();

  const fs::path folder = db.parent_path() / "Backups";
  if (auto made = make_private_folders(folder); !made) return made.error();
  tighten(folder);

  const std::string name = backup_name(now_ms());
  const fs::path final_path = folder / name;
  const fs::path partial = folder / ("." + name + "." + std::to_string(::getpid()) + ".tmp");
  sweep(folder);
  leftover::Claim writing(partial);
  struct stat taken;
  if (::lstat(final_path.c_str(), &taken) == 0) return target_exists();
  if (auto copied = write_copy(db, partial, final_path); !copied) return copied.error();

  if (auto pruned = prune(folder, final_path, keep); !pruned) return pruned.error();
  return std::optional<fs::path>(final_path);
}

Result<std::optional<fs::path>> backup() {
  auto path = default_path();
  if (!path) return path.error();
  return write_backup(*path);
}

}  // namespace store
