// Restoring a backup: the whole database is replaced by a copy the user
// names. The file is checked first, then its data is taken into a private
// working copy, a file beside the live database, where it is upgraded and
// prepared; the present data is backed up, and only then is the working
// copy written over the live database in one step of SQLite's online
// backup, so the programs that keep the database open see the old data or
// the new, never a mix.
//
// The named file is outside input: it is opened read-only and defensively,
// so its own triggers and views cannot run functions with side effects, and
// the live database is recognised by its file identity as well as by its
// path, so a hard link to it is refused like the file itself. Its schema is
// outside input too: a table that carries a constraint of its own, a
// trigger that every program would run on every later write, a table of
// junk. So nothing of its schema is kept: the working copy is made with the
// tables, indexes and triggers this program makes for a file of that
// version, and only the columns of ours are copied into them, row by row.
// What the rows say of their pages (each day's open and finished counts,
// the remembered facts) is counted again from the pages. Built afresh, the
// copy holds no free pages of the file's and none of what it held besides.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/dates.h"
#include "core/base/l10n.h"
#include "core/base/leftover.h"
#include "core/base/notify.h"
#include "core/base/utf8.h"
#include "core/md/md.h"
#include "core/store/store.h"
#include "core/store/sync_hook.h"

namespace store {

namespace fs = std::filesystem;

namespace {

constexpr int kCopySteps = 100;
// A restored file numbers its days' versions and its routines no further
// than this, half of what the store ever numbers: the saves after the
// restore have the rest.
constexpr std::int64_t kRestoredLimit = (kRevisionLimit + 1) / 2;
constexpr auto kCopyPause = std::chrono::milliseconds(50);

// The text a reason quotes for an error: SQLite's own words for a database
// failure, the whole sentence for anything else.
std::string reason_of(const Error& e) { return e.kind() == Error::Kind::Database ? e.value() : e.text(); }

// SQLite reads a name starting "file:" as a URI and ":memory:" as a private
// database; "./" in front keeps such relative names plain file names.
std::string sqlite_name(const fs::path& path) {
  std::string s = path.string();
  if (s.rfind("file:", 0) == 0 || s == ":memory:") return "./" + s;
  return s;
}

// The named file as a URI that opens it read-only and immutable: SQLite
// then takes no locks, reads no write-ahead log and leaves no file beside
// it (a backup in WAL mode, one in a folder that can only be read).
std::string read_only_uri(const fs::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path.string()) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri + "?mode=ro&immutable=1";
}

// No trigger or view of a foreign schema may call a function with side
// effects, and no statement may write the schema behind SQLite's back.
Status harden(Connection& db) {
  int old = 0;
  if (sqlite3_db_config(db.raw(), SQLITE_DBCONFIG_DEFENSIVE, 1, &old) != SQLITE_OK ||
      sqlite3_db_config(db.raw(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &old) != SQLITE_OK)
    return db.error(sqlite3_errcode(db.raw()));
  return {};
}

struct Identity {
  dev_t dev;
  ino_t ino;
};

std::optional<Identity> identity(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

// Whether `file` (already resolved) is the live database, by path or by
// being the same file under another name.
bool is_live(const fs::path& file, const fs::path& live) {
  std::error_code ec;
  const fs::path resolved = fs::canonical(live, ec);
  if (ec) return false;
  if (resolved == file) return true;
  const auto a = identity(file);
  const auto b = identity(resolved);
  return a && b && a->dev == b->dev && a->ino == b->ino;
}

// What the checks of the named file read from it.
struct Facts {
  std::string health;
  std::int64_t version = 0;
};

Result<Facts> read_facts(Connection& db) {
  Facts facts;
  auto check = db.prepare_once("PRAGMA integrity_check");
  if (!check) return check.error();
  auto row = check->step();
  if (!row) return row.error();
  facts.health = *row ? check->text(0) : "";
  // Prepared only: a file without the day columns fails here.
  auto days = db.prepare_once("SELECT date, body, rev, open, done FROM day");
  if (!days) return days.error();
  auto version = db.query_int("PRAGMA user_version");
  if (!version) return version.error();
  facts.version = version->value_or(0);
  return facts;
}

// The reason a failure to take the file's data in gives: the disk's when it
// is full, else `why` with SQLite's words.
Error refusal(const std::string& file, const Error& e, std::string_view why) {
  if (e.kind() == Error::Kind::Database && (e.db_code() & 0xff) == SQLITE_FULL)
    return restore_error(file, l10n::fill("there is not enough room on the disk for it."));
  return restore_error(file, l10n::fill(why, {{"e", reason_of(e)}}));
}

// A refusal made already passes as it is; any other failure is the file's.
Error refused(const std::string& file, const Error& e, std::string_view why) {
  return e.kind() == Error::Kind::Message ? e : refusal(file, e, why);
}

constexpr std::string_view kDoesNotFit = "its data does not fit Corvane's tables ({e}).";

// What SQLite may keep beside a database it writes, under its name.
constexpr const char* kBeside[] = {"-journal", "-wal", "-shm"};

std::string work_stem(const fs::path& live) { return "." + live.filename().string() + ".restore"; }

fs::path folder_of(const fs::path& live) { return live.has_parent_path() ? live.parent_path() : fs::path("."); }

void remove_with_beside(const fs::path& path) {
  ::unlink(path.c_str());
  for (const char* tail : kBeside) ::unlink((path.string() + tail).c_str());
}

// Removes the working copies that killed restores left beside the live
// database, with what SQLite kept beside them. Failures are ignored.
void sweep_work_files(const fs::path& live) {
  const std::string stem = work_stem(live);
  std::error_code ec;
  std::vector<fs::path> gone;
  for (fs::directory_iterator it(folder_of(live), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string full = it->path().filename().string();
    std::string_view name = full;
    for (std::string_view tail : kBeside)
      if (name.ends_with(tail)) name.remove_suffix(tail.size());
    auto parsed = leftover::parse(name);
    if (!parsed || parsed->stem != stem) continue;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    if (leftover::stale(it->path(), parsed->pid)) gone.push_back(it->path());
  }
  for (const auto& path : gone) fs::remove(path, ec);
}

// The working copy's file beside the live database, claimed while it is
// used and removed with what SQLite kept beside it when it goes. It is made
// here, new and only the user's, never through a link: whatever else sits
// under its name (this process's id's, so nobody's that runs) is removed
// first, so a link planted there cannot send the restored data elsewhere.
class WorkFile {
 public:
  explicit WorkFile(const fs::path& live)
      : path_(folder_of(live) / (work_stem(live) + "." + std::to_string(::getpid()) + ".tmp")), claim_(path_) {}
  ~WorkFile() { remove_with_beside(path_); }
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;
  const fs::path& path() const { return path_; }

  Status create() const {
    remove_with_beside(path_);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Error::file(errno);
    ::close(fd);
    return {};
  }

 private:
  fs::path path_;
  leftover::Claim claim_;
};

RoomProbe room_probe = nullptr;

std::optional<std::uintmax_t> free_room(const fs::path& folder) {
  if (room_probe) return room_probe(folder);
  struct statvfs st;
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uintmax_t>(st.f_bavail) * st.f_frsize;
}

std::uintmax_t size_of(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
}

Result<std::uintmax_t> bytes_of(Connection& db) {
  auto pages = db.query_int("PRAGMA page_count");
  if (!pages) return pages.error();
  auto size = db.query_int("PRAGMA page_size");
  if (!size) return size.error();
  return static_cast<std::uintmax_t>(pages->value_or(0)) * static_cast<std::uintmax_t>(size->value_or(0));
}

// The stored columns of the file's table `name`, when it has an ordinary
// table of that name; nothing otherwise. Hidden and generated columns are
// no data of ours.
Result<std::optional<std::vector<std::string>>> their_columns(Connection& source, const std::string& name) {
  auto kind = source.prepare_once(
      "SELECT coalesce(sql, '') FROM main.sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
  if (!kind) return kind.error();
  kind->bind(1, name);
  auto row = kind->step();
  if (!row) return row.error();
  if (!*row || kind->text(0).starts_with("CREATE VIRTUAL")) return std::optional<std::vector<std::string>>();
  auto q = source.prepare_once("SELECT name FROM pragma_table_xinfo(?1, 'main') WHERE hidden = 0");
  if (!q) return q.error();
  q->bind(1, name);
  auto names = q->texts();
  if (!names) return names.error();
  return std::optional<std::vector<std::string>>(std::move(*names));
}

Result<std::vector<std::string>> our_columns(Connection& work, const std::string& name) {
  auto q = work.prepare_once("SELECT name FROM pragma_table_info(?1, 'main')");
  if (!q) return q.error();
  q->bind(1, name);
  return q->texts();
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// What the take-in may still copy of text and blobs: never more than the
// file holds. Every value comes from a stored column, so a file of ours
// stays within it; this is what holds should anything count a value twice.
struct Budget {
  std::uintmax_t left;
  Status spend(sqlite3_value* v) {
    const int type = sqlite3_value_type(v);
    if (type != SQLITE_TEXT && type != SQLITE_BLOB) return {};
    const auto bytes = static_cast<std::uintmax_t>(sqlite3_value_bytes(v));
    if (bytes > left) return too_big();
    left -= bytes;
    return {};
  }
  static Error too_big() { return Error::database(SQLITE_TOOBIG, sqlite3_errstr(SQLITE_TOOBIG)); }
};

// A key from the file as a sentence may quote it: short, readable, on one
// line.
std::string shown(std::string_view key) {
  constexpr std::size_t kShown = 40;
  const std::string text = utf8::repaired(key);
  std::string out;
  std::size_t i = 0, chars = 0;
  while (i < text.size() && chars < kShown) {
    const std::size_t from = i;
    const int c = utf8::next(text, i);
    out += utf8::is_control(c) ? std::string("?") : text.substr(from, i - from);
    ++chars;
  }
  if (i < text.size()) out += "…";
  return out;
}

// A day of the file must be one the store could have written: a date, as
// every reader of a day takes its key to be.
Status check_date(const std::string& file, sqlite3_value* v) {
  const int type = sqlite3_value_type(v);  // before reading it as text converts it
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(v));
  const std::string_view key(bytes ? bytes : "", bytes ? static_cast<std::size_t>(sqlite3_value_bytes(v)) : 0);
  if (type == SQLITE_TEXT && valid_date(key)) return {};
  return restore_error(file, l10n::fill("it holds a day “{day}” that is not a date.", {{"day", shown(key)}}));
}

Error numbered_too_far(const std::string& file) {
  return restore_error(file, l10n::fill("it numbers its rows beyond what Corvane can count."));
}

// The file's rows of a table of ours, in the columns both have (the names
// are ours; quoting them is only for form), value by value.
Status copy_rows(Connection& source, Connection& work, const std::string& table,
                 const std::vector<std::string>& columns, Budget& budget) {
  std::string list, params;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) list += ", ", params += ", ";
    list += quoted_identifier(columns[i]);
    params += "?" + std::to_string(i + 1);
  }
  auto read = source.prepare_once("SELECT " + list + " FROM main." + quoted_identifier(table));
  if (!read) return read.error();
  auto write = work.prepare_once("INSERT INTO main." + quoted_identifier(table) + "(" + list + ") VALUES(" +
                                 params + ")");
  if (!write) return write.error();
  const int n = static_cast<int>(columns.size());
  for (;;) {
    auto row = read->step();
    if (!row) return row.error();
    if (!*row) return {};
    for (int i = 0; i < n; ++i) {
      sqlite3_value* v = sqlite3_column_value(read->raw(), i);
      if (auto s = budget.spend(v); !s) return s;
      if (int rc = sqlite3_bind_value(write->raw(), i + 1, v); rc != SQLITE_OK) return work.error(rc);
    }
    if (auto s = write->run(); !s) return s;
    write->reset();
  }
}

// Whether the file's `day` is an ordinary table whose stored columns hold
// a day's date, page and revision: a view, or a column computed as it is
// read, could make pages of any size from nothing, or never end.
Result<bool> days_are_stored(Connection& source) {
  auto theirs = their_columns(source, "day");
  if (!theirs) return theirs.error();
  if (!*theirs) return false;
  for (const char* needed : {"date", "body", "rev"})
    if (std::none_of((*theirs)->begin(), (*theirs)->end(), [&](const std::string& c) { return lower(c) == needed; }))
      return false;
  return true;
}

// The file's days, each with its open and finished counts counted from its
// page as the day writer counts them: the file's own counts may say
// anything, and the unfinished list and the open texts go by them. A page
// is no longer than a day may be, and numbered as a day can be.
Status copy_days(const std::string& file, Connection& source, Connection& work, Budget& budget) {
  auto stored = days_are_stored(source);
  if (!stored) return stored.error();
  if (!*stored) return restore_error(file, l10n::fill("it is not a Corvane database."));
  auto read = source.prepare_once("SELECT date, body, rev FROM main.day");
  if (!read) return read.error();
  auto write = work.prepare_once("INSERT INTO main.day(date, body, rev, open, done) VALUES(?1, ?2, ?3, ?4, ?5)");
  if (!write) return write.error();
  for (;;) {
    auto row = read->step();
    if (!row) return row.error();
    if (!*row) return {};
    if (auto s = check_date(file, sqlite3_column_value(read->raw(), 0)); !s) return s;
    sqlite3_value* page = sqlite3_column_value(read->raw(), 1);
    if (sqlite3_value_bytes(page) > static_cast<int>(kDayLimit)) return Budget::too_big();
    for (int i = 0; i < 2; ++i)
      if (auto s = budget.spend(sqlite3_column_value(read->raw(), i)); !s) return s;
    if (sqlite3_column_type(read->raw(), 2) != SQLITE_INTEGER) return numbered_too_far(file);
    const std::int64_t rev = read->int64(2);
    if (rev < 0 || rev > kRestoredLimit) return numbered_too_far(file);
    const std::string body = read->text(1);
    const std::vector<md::Task> tasks = md::tasks(body);
    const auto done = std::count_if(tasks.begin(), tasks.end(), [](const md::Task& t) { return t.done; });
    write->bind(1, read->text(0)).bind(2, body).bind(3, rev);
    write->bind(4, static_cast<std::int64_t>(tasks.size()) - done).bind(5, static_cast<std::int64_t>(done));
    if (auto s = write->run(); !s) return s;
    write->reset();
  }
}

// Every other day key the copy holds is a date too, and every kept version
// is numbered as a day can be.
Status check_taken(const std::string& file, Connection& work) {
  auto dates = work.prepare_once(
      "SELECT date FROM revision UNION SELECT date FROM task UNION SELECT date FROM routine_log");
  if (!dates) return dates.error();
  for (;;) {
    auto row = dates->step();
    if (!row) return row.error();
    if (!*row) break;
    if (auto s = check_date(file, sqlite3_column_value(dates->raw(), 0)); !s) return s;
  }
  auto wrong = work.query_int(
      "SELECT EXISTS(SELECT 1 FROM revision WHERE typeof(rev) <> 'integer' OR rev < 0 OR rev > ?1)",
      kRestoredLimit);
  if (!wrong) return wrong.error();
  if (wrong->value_or(0) != 0) return numbered_too_far(file);
  return {};
}

// The routines' numbering goes on from the highest number the rows use, a
// routine's own or one a task or the log still names, so that no new
// routine takes the tasks of one that is gone; what the file's sequence
// says is not taken, as it may say anything.
Status recount_sequences(const std::string& file, Connection& work) {
  auto highest = work.query_int(
      "SELECT max(coalesce((SELECT max(id) FROM routine), 0), coalesce((SELECT max(routine_id) FROM task), 0), "
      "coalesce((SELECT max(routine_id) FROM routine_log), 0))");
  if (!highest) return highest.error();
  const std::int64_t n = highest->value_or(0);
  if (n > kRestoredLimit) return numbered_too_far(file);
  if (auto s = work.exec("DELETE FROM main.sqlite_sequence WHERE name = 'routine'"); !s) return s;
  if (n <= 0) return {};
  return work.run("INSERT INTO main.sqlite_sequence(name, seq) VALUES('routine', ?1)", n);
}

// Makes in `work` (empty) the schema of a file of `version`, and takes the
// file's rows into its tables. The triggers come in only after the rows,
// as they were there only after the rows were written.
Status take_in(const std::string& file, Connection& source, Connection& work, int version) {
  auto held = bytes_of(source);
  if (!held) return held.error();
  Budget budget{*held};
  auto reached = build_schema_to(work, version);
  if (!reached) return reached.error();
  auto triggers = work.prepare_once("SELECT name, sql FROM main.sqlite_master WHERE type = 'trigger'");
  if (!triggers) return triggers.error();
  std::vector<std::pair<std::string, std::string>> kept;
  for (;;) {
    auto row = triggers->step();
    if (!row) return row.error();
    if (!*row) break;
    kept.emplace_back(triggers->text(0), triggers->text(1));
  }
  for (const auto& [name, sql] : kept)
    if (auto s = work.exec("DROP TRIGGER main." + quoted_identifier(name)); !s) return s;
  auto tables = work.prepare_once(
      "SELECT name FROM main.sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
  if (!tables) return tables.error();
  auto names = tables->texts();
  if (!names) return names.error();
  if (auto s = work.exec("BEGIN"); !s) return s;
  for (const std::string& table : *names) {
    // What the steps seeded the empty database with gives way to the file's.
    if (auto s = work.exec("DELETE FROM main." + quoted_identifier(table)); !s) return s;
    if (table == "day") {
      if (auto s = copy_days(file, source, work, budget); !s) return s;
      continue;
    }
    auto theirs = their_columns(source, table);
    if (!theirs) return theirs.error();
    if (!*theirs) continue;
    auto ours = our_columns(work, table);
    if (!ours) return ours.error();
    std::vector<std::string> both;
    for (const std::string& c : *ours)
      for (const std::string& t : **theirs)
        if (lower(c) == lower(t)) {
          both.push_back(c);
          break;
        }
    if (!both.empty())
      if (auto s = copy_rows(source, work, table, both, budget); !s) return s;
  }
  for (const auto& [name, sql] : kept)
    if (auto s = work.exec(sql); !s) return s;
  return work.exec("COMMIT");
}

// Opens and checks the named file; on success the working copy, in `work`
// beside the live database, holds its data upgraded to the current schema,
// and the disk has room for the rest of the restore.
Result<Store> working_copy(const std::string& file, const fs::path& resolved, const fs::path& live,
                           const WorkFile& work) {
  // Only a regular file: SQLite would wait on a pipe for ever.
  struct stat st;
  if (::stat(resolved.c_str(), &st) != 0) return Error::file(errno);
  if (!S_ISREG(st.st_mode)) return restore_error(file, l10n::fill("it is not a Corvane database."));
  // A write-ahead log beside it may hold what was last written to it, which
  // an immutable file does not read: then it is opened as a database in use.
  struct stat log;
  const bool logged = ::stat((resolved.string() + "-wal").c_str(), &log) == 0 && log.st_size > 0;
  auto source = logged ? Connection::open(sqlite_name(resolved), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX)
                       : Connection::open(read_only_uri(resolved), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI |
                                                                   SQLITE_OPEN_NOMUTEX);
  if (!source)
    return restore_error(file, l10n::fill("it is not a Corvane database ({e}).", {{"e", reason_of(source.error())}}));
  if (auto h = harden(*source); !h) return h.error();
  auto facts = read_facts(*source);
  if (!facts)
    return restore_error(file, l10n::fill("it is not a Corvane database ({e}).", {{"e", reason_of(facts.error())}}));
  if (facts->health != "ok")
    return restore_error(file, l10n::fill("it is damaged ({health}).", {{"health", facts->health}}));
  if (facts->version > kSchemaVersion)
    return restore_error(file, l10n::fill("it was made by a newer Corvane. Update the app first."));
  if (facts->version < 1) return restore_error(file, l10n::fill("it is not a Corvane database."));

  std::error_code ec;
  fs::create_directories(folder_of(live), ec);
  if (ec) return Error::file(ec);
  if (auto s = work.create(); !s) return s.error();
  auto opened = Connection::open(sqlite_name(work.path()), SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI |
                                                                SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW);
  if (!opened) return opened.error();
  if (auto h = harden(*opened); !h) return h.error();
  // Private, and removed whatever happens: nothing of it needs to survive
  // a crash.
  if (auto s = opened->exec("PRAGMA synchronous = OFF"); !s) return s.error();
  if (auto s = take_in(file, *source, *opened, static_cast<int>(facts->version)); !s)
    return refused(file, s.error(), kDoesNotFit);
  auto upgraded = migrate(std::move(*opened), false);
  if (!upgraded) return refusal(file, upgraded.error(), "it can't be upgraded ({e}).");
  if (auto s = check_taken(file, upgraded->db()); !s) return refused(file, s.error(), kDoesNotFit);
  if (auto s = recount_sequences(file, upgraded->db()); !s) return refused(file, s.error(), kDoesNotFit);
  if (auto s = upgraded->db().exec("PRAGMA synchronous = OFF"); !s) return s.error();

  // Room for the backup of the present data, and for the copy over it,
  // which passes through the live database's write-ahead log.
  auto bytes = bytes_of(upgraded->db());
  if (!bytes) return bytes.error();
  const std::uintmax_t need = 2 * *bytes + size_of(live);
  if (auto room = free_room(folder_of(live)); room && *room < need)
    return restore_error(file, l10n::fill("there is not enough room on the disk for it."));
  return upgraded;
}

// Gives every day the live data has a place in the copy, numbered past
// every revision the running programs have seen and every one the copy
// keeps, and keeps the restored page as that revision. A failure in the
// copy is the file's: it is refused.
Status renumber_days(const std::string& file, Connection& live, Connection& copy) {
  auto days = live.prepare_once("SELECT date, rev FROM day");
  if (!days) return days.error();
  for (;;) {
    auto row = days->step();
    if (!row) return row.error();
    if (!*row) return {};
    const std::string date = days->text(0);
    const std::int64_t rev = days->int64(1);
    Status s = copy.run("INSERT OR IGNORE INTO day(date, body, rev, open, done) VALUES(?1, '', 0, 0, 0)", date);
    if (s)
      // Present data numbered past what a day may be (written before that
      // was bounded) stops at the bound rather than overflow.
      s = copy.run("UPDATE day SET rev = min(max(rev, ?2, coalesce((SELECT max(rev) FROM revision WHERE date = ?1), "
                   "0)), ?3) + 1 WHERE date = ?1",
                   date, rev, kRevisionLimit - 1);
    if (s) s = keep_as_revision(copy, date);
    if (!s) return refusal(file, s.error(), kDoesNotFit);
  }
}

// Leaves out of the copy the pages that its preparation freed, when they
// are many: the live database takes every page of it.
Status compact(Connection& copy) {
  auto free = copy.query_int("PRAGMA freelist_count");
  if (!free) return free.error();
  auto pages = copy.query_int("PRAGMA page_count");
  if (!pages) return pages.error();
  if (free->value_or(0) * 16 <= pages->value_or(0)) return {};
  return copy.exec("VACUUM");
}

// SQLite's online backup of a prepared copy over the live database, in two
// halves: `lock` takes the live database's write lock (waiting as long as
// the busy timeout and the retries allow) without writing a page, and
// `finish` writes every page and commits. Between them no other program can
// commit, while every program can still read; the target connection itself
// belongs to the backup until it is finished and must not be used.
class LiveCopy {
 public:
  LiveCopy(Connection& from, Connection& to) : to_(to), backup_(sqlite3_backup_init(to.raw(), "main", from.raw(), "main")) {}
  ~LiveCopy() {
    if (backup_) sqlite3_backup_finish(backup_);
  }
  LiveCopy(const LiveCopy&) = delete;
  LiveCopy& operator=(const LiveCopy&) = delete;

  Status lock() { return steps(0); }
  Status finish() {
    Status s = steps(-1);
    if (s && !done_) s = Error::database(SQLITE_BUSY, "database is locked");
    sqlite3_backup* b = std::exchange(backup_, nullptr);
    const int rc = b ? sqlite3_backup_finish(b) : SQLITE_OK;
    if (s && rc != SQLITE_OK) return to_.error(rc);
    return s;
  }

 private:
  // Steps `pages` at a time until the step has what it needs: the lock for
  // none, every page for all. Busy answers are retried a while.
  Status steps(int pages) {
    if (!backup_) return to_.error(sqlite3_errcode(to_.raw()));
    for (; tries_ < kCopySteps; ++tries_) {
      const int rc = sqlite3_backup_step(backup_, pages);
      if (rc == SQLITE_DONE) {
        done_ = true;
        return {};
      }
      if (rc == SQLITE_OK && pages == 0) return {};
      if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED) return to_.error(rc);
      std::this_thread::sleep_for(kCopyPause);
    }
    return Error::database(SQLITE_BUSY, "database is locked");
  }

  Connection& to_;
  sqlite3_backup* backup_;
  int tries_ = 0;
  bool done_ = false;
};

// What the restore reads of the present data, all under the write lock.
struct Present {
  int version = 0;
  bool imported = false;
  std::string device;
};

Result<Present> read_present(const std::string& file, Connection& live) {
  auto version = user_version(live);
  if (!version) return version.error();
  if (*version > kSchemaVersion)
    return restore_error(file, l10n::fill("the present data belongs to a newer Corvane. Update the app first."));
  Present present;
  present.version = *version;
  if (*version >= 11) {
    auto was = was_imported(live);
    if (!was) return was.error();
    present.imported = *was;
    auto q = live.prepare_once("SELECT value FROM sync_kv WHERE key = 'device'");
    if (!q) return q.error();
    auto row = q->step();
    if (!row) return row.error();
    if (*row) present.device = q->text(0);
  }
  return present;
}

Error room_or(const std::string& file, const Error& e) {
  if (e.kind() == Error::Kind::Database && (e.db_code() & 0xff) == SQLITE_FULL)
    return restore_error(file, l10n::fill("there is not enough room on the disk for it."));
  return e;
}

// The live side: locked for writing first, so that no other program can
// commit from the moment the present data is backed up until the copy is
// in place (what it was told is done is then in the backup or comes after
// the restore); backed up, its days renumbered in the copy, and then
// overwritten by it. Other writers wait on their busy timeout meanwhile and
// then see the restored data.
Status replace_live(const std::string& file, const fs::path& resolved, const fs::path& live, Store& copy) {
  struct stat st;
  const bool existed = ::stat(live.c_str(), &st) == 0;
  auto target = Connection::open(sqlite_name(live), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                                        SQLITE_OPEN_NOMUTEX);
  if (!target) return target.error();
  if (auto s = target->busy_timeout(kBusyTimeoutMs); !s) return s;
  // Held for writing, a database outside write-ahead logging could not even
  // be read for its backup; every program of ours would switch it anyway.
  if (existed)
    if (auto s = target->exec("PRAGMA journal_mode = WAL"); !s) return s;

  LiveCopy copying(copy.db(), *target);
  if (auto s = copying.lock(); !s) return s;
  if (existed) {
    auto saved = write_backup(live, resolved);
    if (!saved)
      return restore_error(file, l10n::fill("the present data could not be backed up first ({e}).",
                                            {{"e", reason_of(saved.error())}}));
  }
  Present present;
  if (existed) {
    // Read on a connection of its own: the target is the backup's now.
    auto reader = Connection::open(sqlite_name(live), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
    if (!reader) return reader.error();
    if (auto s = reader->busy_timeout(kBusyTimeoutMs); !s) return s;
    auto read = read_present(file, *reader);
    if (!read) return read.error();
    present = *read;
    if (present.version >= 1)
      if (auto s = renumber_days(file, *reader, copy.db()); !s) return s;
  }
  if (auto s = sync_hook()->reset_after_restore(copy.db(), present.imported, present.device); !s)
    return refusal(file, s.error(), kDoesNotFit);
  if (auto s = compact(copy.db()); !s) return refusal(file, s.error(), kDoesNotFit);
  if (auto s = copying.finish(); !s) return room_or(file, s.error());
  return {};
}

}  // namespace

void set_room_probe(RoomProbe probe) { room_probe = probe; }

Error restore_error(std::string_view file, std::string_view why) {
  return Error::message(
      l10n::fill("{file} can't be restored: {why} Nothing was changed.", {{"file", file}, {"why", why}}));
}

Status copy_database(Connection& from, Connection& to) {
  LiveCopy copying(from, to);
  return copying.finish();
}

Status keep_as_revision(Connection& db, std::string_view date) {
  return db.run("INSERT INTO revision(date, rev, body, at) SELECT date, rev, body, datetime('now') FROM day WHERE date = ?1",
                date);
}

Result<bool> was_imported(Connection& db) {
  auto found = db.query_int("SELECT EXISTS(SELECT 1 FROM sync_kv WHERE key = 'imported')");
  if (!found) return found.error();
  return found->value_or(0) != 0;
}

Status restore_backup(std::string_view file) {
  auto live = default_path();
  if (!live) return live.error();
  const std::string typed(file);
  std::error_code ec;
  const fs::path resolved = fs::canonical(fs::path(typed), ec);
  if (ec) return Error::file(ec);
  if (is_live(resolved, *live)) return restore_error(typed, l10n::fill("it is the database in use."));

  sweep_work_files(*live);
  const WorkFile work(*live);
  auto copy = working_copy(typed, resolved, *live, work);
  if (!copy) return copy.error();
  if (auto s = replace_live(typed, resolved, *live, *copy); !s) return s;
  if (std::getenv("CORVANE_DB") == nullptr) {
    ::notify::post();
  } else {
    ::notify::post_here();
  }
  return {};
}

}  // namespace store
