// Restoring a backup: the whole database is replaced by a copy the user
// names. The file is checked first, then copied into a private in-memory
// working copy where it is upgraded and prepared; the present data is backed
// up, and only then is the working copy written over the live database in
// one step of SQLite's online backup, so the programs that keep the
// database open see the old data or the new, never a mix.
//
// The named file is outside input: it is opened read-only and defensively,
// so its own triggers and views cannot run functions with side effects, and
// the live database is recognised by its file identity as well as by its
// path, so a hard link to it is refused like the file itself. Its schema is
// outside input too: a "backup" someone hands the user may carry a trigger
// of its own that every program would run on every later write. So the
// working copy keeps only the schema a freshly made database has: every
// other trigger, view, index and table is dropped, and a trigger, view or
// index that differs from ours is made again as ours.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/base/l10n.h"
#include "core/base/notify.h"
#include "core/store/game_facts.h"
#include "core/store/label_facts.h"
#include "core/store/search_grams.h"
#include "core/store/open_texts.h"
#include "core/store/store.h"
#include "core/store/sync_hook.h"

namespace store {

namespace fs = std::filesystem;

namespace {

constexpr int kCopySteps = 100;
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

// One object of a schema as sqlite_master lists it.
struct Part {
  std::string type, name, sql;
};

// The schema objects of `db` that are not SQLite's own, in the order the
// schema lists them.
Result<std::vector<Part>> parts_of(Connection& db) {
  auto q = db.prepare_once(
      "SELECT type, name, coalesce(sql, '') FROM main.sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
  if (!q) return q.error();
  std::vector<Part> out;
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) return out;
    out.push_back({q->text(0), q->text(1), q->text(2)});
  }
}

Result<bool> still_there(Connection& db, const Part& part) {
  auto n = db.query_int("SELECT count(*) FROM main.sqlite_master WHERE type = ?1 AND name = ?2", part.type, part.name);
  if (!n) return n.error();
  return n->value_or(0) > 0;
}

// Brings the working copy's schema to what a freshly migrated database has
// (tables of ours keep their columns and rows as they are). A part that
// can't be dropped fails with SQLite's error.
Status keep_own_schema(Connection& copy) {
  auto fresh_conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                                     SQLITE_OPEN_NOMUTEX);
  if (!fresh_conn) return fresh_conn.error();
  auto fresh = migrate(std::move(*fresh_conn), false);
  if (!fresh) return fresh.error();
  auto ours = parts_of(fresh->db());
  if (!ours) return ours.error();
  std::map<std::string, const Part*> by_name;
  for (const Part& p : *ours) by_name[p.name] = &p;
  auto found = parts_of(copy);
  if (!found) return found.error();

  // What goes: every part we do not make; a trigger, view or index of ours
  // whose text differs (it is made again below). Triggers and views first,
  // then indexes, then tables, virtual ones before the rest (dropping one
  // takes its shadow tables with it).
  std::vector<Part> drop;
  for (const Part& p : *found) {
    auto it = by_name.find(p.name);
    const bool foreign = it == by_name.end() || it->second->type != p.type;
    const bool altered = !foreign && p.type != "table" && it->second->sql != p.sql;
    if (foreign || altered) drop.push_back(p);
  }
  auto rank = [](const Part& p) {
    if (p.type == "trigger" || p.type == "view") return 0;
    if (p.type == "index") return 1;
    return p.sql.starts_with("CREATE VIRTUAL TABLE") ? 2 : 3;
  };
  std::stable_sort(drop.begin(), drop.end(), [&](const Part& a, const Part& b) { return rank(a) < rank(b); });
  for (const Part& p : drop) {
    // Dropping a table or view took its triggers and indexes along.
    auto there = still_there(copy, p);
    if (!there) return there.error();
    if (!*there) continue;
    const std::string kind = p.type == "trigger" ? "TRIGGER"
                             : p.type == "view"  ? "VIEW"
                             : p.type == "index" ? "INDEX"
                                                 : "TABLE";
    if (auto s = copy.exec("DROP " + kind + " main." + store::quoted_identifier(p.name)); !s) return s;
  }

  // What comes back: every trigger, view and index of ours that the copy
  // lacks now, as ours.
  for (const Part& p : *ours) {
    if (p.type == "table" || p.sql.empty()) continue;
    auto there = still_there(copy, p);
    if (!there) return there.error();
    if (!*there)
      if (auto s = copy.exec(p.sql); !s) return s;
  }
  return {};
}

// Opens and checks the named file; on success the working copy holds its
// contents, upgraded to the current schema.
Result<Store> working_copy(const std::string& file, const fs::path& resolved) {
  auto source = Connection::open(resolved.string(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!source) return restore_error(file, l10n::fill("it is not a Corvane database ({e}).", {{"e", reason_of(source.error())}}));
  if (auto h = harden(*source); !h) return h.error();
  auto facts = read_facts(*source);
  if (!facts)
    return restore_error(file, l10n::fill("it is not a Corvane database ({e}).", {{"e", reason_of(facts.error())}}));
  if (facts->health != "ok")
    return restore_error(file, l10n::fill("it is damaged ({health}).", {{"health", facts->health}}));
  if (facts->version > kSchemaVersion)
    return restore_error(file, l10n::fill("it was made by a newer Corvane. Update the app first."));
  if (facts->version < 1) return restore_error(file, l10n::fill("it is not a Corvane database."));

  auto memory = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                                 SQLITE_OPEN_NOMUTEX);
  if (!memory) return memory.error();
  if (auto h = harden(*memory); !h) return h.error();
  if (auto copied = copy_database(*source, *memory); !copied) return copied.error();
  // The label and game facts, the search's bits and the open texts are
  // remembered afresh from the restored pages and rows: a copy's own could
  // be of another build, or not match them at all.
  if (auto dropped = drop_label_facts(*memory); !dropped) return dropped.error();
  if (auto dropped = drop_search_grams(*memory); !dropped) return dropped.error();
  if (auto dropped = drop_open_texts(*memory); !dropped) return dropped.error();
  if (auto dropped = drop_game_facts(*memory); !dropped) return dropped.error();
  auto upgraded = migrate(std::move(*memory), false);
  if (!upgraded)
    return restore_error(file, l10n::fill("it can't be upgraded ({e}).", {{"e", reason_of(upgraded.error())}}));
  if (auto own = keep_own_schema(upgraded->db()); !own)
    return restore_error(
        file, l10n::fill("it holds parts that Corvane does not make, and they can't be taken out ({e}).",
                         {{"e", reason_of(own.error())}}));
  return upgraded;
}

// Gives every day the live data has a place in the copy, numbered past
// every revision the running programs have seen, and keeps the restored
// page as that revision.
Status renumber_days(Connection& live, Connection& copy) {
  auto days = live.prepare_once("SELECT date, rev FROM day");
  if (!days) return days.error();
  for (;;) {
    auto row = days->step();
    if (!row) return row.error();
    if (!*row) return {};
    const std::string date = days->text(0);
    const std::int64_t rev = days->int64(1);
    if (auto s = copy.run("INSERT OR IGNORE INTO day(date, body, rev, open, done) VALUES(?1, '', 0, 0, 0)", date);
        !s)
      return s;
    if (auto s = copy.run("UPDATE day SET rev = max(rev, ?2) + 1 WHERE date = ?1", date, rev); !s) return s;
    if (auto s = keep_as_revision(copy, date); !s) return s;
  }
}

// The live side: backed up first, its days renumbered in the copy, and
// then overwritten by it.
Status replace_live(const std::string& file, const fs::path& resolved, const fs::path& live, Store& copy) {
  if (live.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(live.parent_path(), ec);
    if (ec) return Error::file(ec);
  }
  struct stat st;
  if (::stat(live.c_str(), &st) == 0) {
    auto saved = write_backup(live, resolved);
    if (!saved)
      return restore_error(file, l10n::fill("the present data could not be backed up first ({e}).",
                                            {{"e", reason_of(saved.error())}}));
  }
  auto target = Connection::open(sqlite_name(live), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                                        SQLITE_OPEN_NOMUTEX);
  if (!target) return target.error();
  if (auto s = target->busy_timeout(kBusyTimeoutMs); !s) return s;
  auto version = user_version(*target);
  if (!version) return version.error();
  if (*version > kSchemaVersion)
    return restore_error(file, l10n::fill("the present data belongs to a newer Corvane. Update the app first."));
  bool imported = false;
  std::string device;
  if (*version >= 11) {
    auto was = was_imported(*target);
    if (!was) return was.error();
    imported = *was;
    auto q = target->prepare_once("SELECT value FROM sync_kv WHERE key = 'device'");
    if (!q) return q.error();
    auto row = q->step();
    if (!row) return row.error();
    if (*row) device = q->text(0);
  }
  if (*version >= 1)
    if (auto s = renumber_days(*target, copy.db()); !s) return s;
  if (auto s = sync_hook()->reset_after_restore(copy.db(), imported, device); !s) return s;
  return copy_database(copy.db(), *target);
}

}  // namespace

Error restore_error(std::string_view file, std::string_view why) {
  return Error::message(
      l10n::fill("{file} can't be restored: {why} Nothing was changed.", {{"file", file}, {"why", why}}));
}

Status copy_database(Connection& from, Connection& to) {
  sqlite3_backup* backup = sqlite3_backup_init(to.raw(), "main", from.raw(), "main");
  if (!backup) return to.error(sqlite3_errcode(to.raw()));
  for (int step = 0; step < kCopySteps; ++step) {
    const int rc = sqlite3_backup_step(backup, -1);
    if (rc == SQLITE_DONE) {
      sqlite3_backup_finish(backup);
      return {};
    }
    if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED) {
      sqlite3_backup_finish(backup);
      return to.error(rc);
    }
    std::this_thread::sleep_for(kCopyPause);
  }
  sqlite3_backup_finish(backup);
  return Error::database(SQLITE_BUSY, "database is locked");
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

  auto copy = working_copy(typed, resolved);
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
