// Finding and opening the database file, and the write transaction.
#include <cstdlib>
#include <string>
#include <system_error>

#include <sqlite3.h>

#include "core/base/l10n.h"
#include "core/base/notify.h"
#include "core/store/private_files.h"
#include "core/store/store.h"
#include "core/store/sync_hook.h"

namespace store {
namespace {

// An environment variable that is set and not empty.
const char* env_value(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// XDG says relative data folders are to be ignored; a relative HOME would
// put the database wherever the program happens to run.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* v = env_value(name);
  if (!v) return std::nullopt;
  std::filesystem::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

// SQLite reads a name starting "file:" as a URI and ":memory:" as a private
// in-memory database, either of which would silently lose every write. Both
// are relative names, so "./" in front keeps them plain file names.
std::string as_file_name(const std::filesystem::path& path) {
  std::string s = path.string();
  if (s.rfind("file:", 0) == 0 || s == ":memory:") return "./" + s;
  return s;
}

}  // namespace

Result<std::filesystem::path> default_path() {
  if (const char* db = std::getenv("CORVANE_DB")) {
    if (!*db)
      return Error::message(l10n::fill(
          "CORVANE_DB is set but empty. Set it to the database file's path, or unset it."));
    return std::filesystem::path(db);
  }
  std::optional<std::filesystem::path> data = absolute_env("XDG_DATA_HOME");
  if (!data) {
    auto home = absolute_env("HOME");
    if (!home)
      return Error::message(l10n::fill(
          "Cannot tell where to keep the database: neither HOME nor XDG_DATA_HOME is set. "
          "Set one of them, or set CORVANE_DB to the database file's path."));
    data = *home / ".local" / "share";
  }
  return *data / CORVANE_GROUP / "corvane.sqlite";
}

Result<Store> Store::open_default() {
  auto path = default_path();
  if (!path) return path.error();
  return open(*path);
}

Result<Store> Store::open(const std::filesystem::path& path) {
  // An empty name makes SQLite open a private temporary database.
  if (path.empty())
    return Error::message(l10n::fill("No database file was given."));
  if (path.has_parent_path())
    if (auto made = make_private_folders(path.parent_path()); !made) return made.error();
  // The app group's own folder is ours whoever made it (an older release
  // left it 0755); a folder CORVANE_DB names may be anyone's.
  if (std::getenv("CORVANE_DB") == nullptr)
    if (auto ours = default_path(); ours && *ours == path) tighten(path.parent_path());
  prepare_private_database(path);
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  auto conn = Connection::open(as_file_name(path), flags);
  if (!conn) return conn.error();
  bool notify = std::getenv("CORVANE_DB") == nullptr;
  auto opened = migrate(std::move(*conn), notify);
  // The log and its index stay beside the database when the last
  // connection closes, the log cut to nothing (the store always sets a
  // limit on its size, and SQLite empties a kept log only under one), so
  // no log is left that holds anything the database does not. Making both
  // files at each start and removing them at each exit was a good part of
  // a short command's time: the file system's work on two new files and
  // two removed ones.
  if (opened) {
    int keep = 1;
    (void)sqlite3_file_control(opened->db().raw(), "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
  }
  return opened;
}

Result<Store> Store::open_read_only(const std::filesystem::path& path) {
  if (path.empty()) return Error::message(l10n::fill("No database file was given."));
  // Without SQLITE_OPEN_CREATE a missing file stays missing and the open
  // fails; nothing here may change the file, not even its journal mode.
  auto conn = Connection::open(as_file_name(path), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!conn) return conn.error();
  // The last connection to close would otherwise try to checkpoint the
  // write-ahead log into the file.
  sqlite3_db_config(conn->raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  if (auto s = conn->busy_timeout(kBusyTimeoutMs); !s) return s.error();
  auto version = user_version(*conn);
  if (!version) return version.error();
  // Older files wait for a program that may migrate them; newer ones may
  // hold tables this build would misread.
  if (*version != kSchemaVersion)
    return Error::message(l10n::fill("This database has not been opened by this version of Corvane yet."));
  return Store(std::move(*conn), false);
}

Status Store::begin_write() {
  // Every write ends in the capture; without the hook none may begin.
  if (!sync_hook()) return no_sync_hook();
  if (auto s = conn_.begin_immediate(); !s) return s;
  conn_.set_catching_up(true);
  return {};
}

Status Store::finish_write() {
  conn_.set_catching_up(false);
  const SyncHook* hook = sync_hook();
  if (!hook) {
    conn_.rollback_quietly();
    return no_sync_hook();
  }
  if (auto captured = hook->capture(conn_); !captured) {
    conn_.rollback_quietly();
    return captured.error();
  }
  if (auto committed = conn_.commit(); !committed) {
    conn_.rollback_quietly();
    return committed.error();
  }
  hook->committed(conn_);
  if (notify_) {
    ::notify::post();
  } else {
    ::notify::post_here();
  }
  return {};
}

}  // namespace store
