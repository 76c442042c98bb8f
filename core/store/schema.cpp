// The schema: connection settings, the migration steps up to the current
// version, and the repair of day revision numbers after a migration.
//
// Each step runs in its own "BEGIN IMMEDIATE" transaction and re-reads the
// version inside it, so when two processes open an old file at once the
// second waits for the first one's step and then skips it.
#include <chrono>
#include <functional>
#include <thread>

#include "core/base/l10n.h"
#include "core/store/fact_hold.h"
#include "core/store/game_facts.h"
#include "core/store/label_facts.h"
#include "core/store/search_grams.h"
#include "core/store/open_texts.h"
#include "core/store/store.h"
#include "core/store/sync_hook.h"

namespace store {
namespace {


// Switching to write-ahead logging needs the file to itself for a moment;
// while another process holds it, try again every 10 ms for up to 5 s.
Status set_wal(Connection& db) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  for (;;) {
    Status s = db.exec("PRAGMA journal_mode = WAL");
    if (s || !s.error().busy() || Clock::now() - start > std::chrono::seconds(5)) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // resumes after a signal
  }
}

// The file's name as SQLite resolved it, for the sentences below.
std::string file_name(Connection& db) {
  const char* name = sqlite3_db_filename(db.raw(), "main");
  return name ? name : "";
}

Error newer_database() {
  return Error::message(l10n::fill("This database was made by a newer Corvane. Update the app to open it."));
}

// The refusals that must come before a byte of the file changes: switching
// to write-ahead logging rewrites the header and leaves -wal and -shm files
// beside it, and step 1 would add Corvane's tables to whatever is there.
Status check_before_changing(Connection& db) {
  // SQLite falls back to reading when it may not write; every write would
  // then fail, and a read-only file is not Corvane's to take over.
  if (sqlite3_db_readonly(db.raw(), "main") == 1)
    return Error::message(l10n::fill(
        "The database file “{file}” can only be read, not changed. Give yourself permission to change it, "
        "then open Corvane again.",
        {{"file", file_name(db)}}));
  // One statement, so one snapshot: another process may be creating the
  // first tables and leaving version 0 in the same commit.
  auto q = db.prepare_once(
      "SELECT (SELECT user_version FROM pragma_user_version), (SELECT count(*) FROM sqlite_master)");
  if (!q) return q.error();
  auto row = q->step();
  if (!row) return row.error();
  const std::int64_t version = *row ? q->int64(0) : 0;
  const std::int64_t tables = *row ? q->int64(1) : 0;
  if (version > kSchemaVersion) return newer_database();
  // Every Corvane file leaves version 0 in the step that creates its first
  // table, so anything in the schema at version 0 is another program's.
  if (version == 0 && tables != 0)
    return Error::message(l10n::fill("“{file}” is another program's database, not Corvane's. It was left unchanged.",
                                     {{"file", file_name(db)}}));
  return {};
}

// The write-ahead log is cut back to this size when it starts over after a
// checkpoint: a large write (turning sync on writes the account's whole
// document) would otherwise leave a log of its own size beside the
// database for good.
constexpr std::int64_t kLogKeptBytes = std::int64_t{4} << 20;

Status connection_settings(Connection& db) {
  if (auto s = db.busy_timeout(kBusyTimeoutMs); !s) return s;
  if (auto s = check_before_changing(db); !s) return s;
  if (auto s = set_wal(db); !s) return s;
  if (auto s = db.exec("PRAGMA journal_size_limit = " + std::to_string(kLogKeptBytes)); !s) return s;
  return db.exec("PRAGMA synchronous = NORMAL");
}

Status set_version(Connection& db, int version) {
  return db.exec("PRAGMA user_version = " + std::to_string(version));
}

// Adds `column` (with its type and constraints in `decl`) unless present.
Status add_column(Connection& db, std::string_view table, std::string_view column, std::string_view decl) {
  auto has = table_has_column(db, table, column);
  if (!has) return has.error();
  if (*has) return {};
  return db.exec("ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column) + " " +
                 std::string(decl));
}

// One statement per line: the text SQLite keeps in sqlite_master carries
// no layout of ours.
constexpr std::string_view kStep1 = R"sql(
CREATE TABLE day(date TEXT PRIMARY KEY, body TEXT NOT NULL, rev INTEGER NOT NULL, open INTEGER NOT NULL, done INTEGER NOT NULL) WITHOUT ROWID;
CREATE INDEX day_open ON day(date) WHERE open > 0;
CREATE TABLE revision(date TEXT NOT NULL, rev INTEGER NOT NULL, body TEXT NOT NULL, at TEXT NOT NULL, PRIMARY KEY(date, rev)) WITHOUT ROWID;
CREATE TABLE setting(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
PRAGMA user_version = 1;
)sql";

constexpr std::string_view kStep2 = R"sql(
CREATE TABLE task(id INTEGER PRIMARY KEY, date TEXT NOT NULL, pos INTEGER NOT NULL, text TEXT NOT NULL, added_at INTEGER NOT NULL, done_at INTEGER, remind_at INTEGER, scheduled_for INTEGER, removed_at INTEGER);
CREATE INDEX task_day ON task(date);
CREATE INDEX task_done ON task(done_at) WHERE done_at IS NOT NULL;
CREATE INDEX task_remind ON task(remind_at) WHERE remind_at IS NOT NULL;
PRAGMA user_version = 2;
)sql";

constexpr std::string_view kStep3 = R"sql(
CREATE TABLE routine(id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL, rule TEXT NOT NULL, remind TEXT, paused INTEGER NOT NULL DEFAULT 0);
CREATE TABLE routine_log(routine_id INTEGER NOT NULL, date TEXT NOT NULL, PRIMARY KEY(routine_id, date)) WITHOUT ROWID;
ALTER TABLE task ADD COLUMN routine_id INTEGER;
ALTER TABLE task ADD COLUMN start INTEGER;
ALTER TABLE task ADD COLUMN minutes INTEGER;
ALTER TABLE routine ADD COLUMN minutes INTEGER NOT NULL DEFAULT 30;
PRAGMA user_version = 3;
)sql";

constexpr std::string_view kStep4 = R"sql(
ALTER TABLE routine_log ADD COLUMN task_id INTEGER;
PRAGMA user_version = 4;
)sql";

constexpr std::string_view kStep5 = R"sql(
CREATE TABLE purchase(item TEXT PRIMARY KEY, cost INTEGER NOT NULL, active INTEGER NOT NULL, at INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE focus(id INTEGER PRIMARY KEY, text TEXT NOT NULL, started INTEGER NOT NULL, ends INTEGER NOT NULL, given_up INTEGER);
ALTER TABLE task ADD COLUMN muted INTEGER NOT NULL DEFAULT 0;
ALTER TABLE routine ADD COLUMN muted INTEGER NOT NULL DEFAULT 0;
CREATE TABLE track(id INTEGER PRIMARY KEY, task_id INTEGER NOT NULL, started INTEGER NOT NULL, ended INTEGER);
CREATE INDEX track_task ON track(task_id);
CREATE TABLE later(id INTEGER PRIMARY KEY, kind TEXT NOT NULL, at INTEGER NOT NULL);
PRAGMA user_version = 5;
)sql";

constexpr std::string_view kStep6 = R"sql(
ALTER TABLE task ADD COLUMN note TEXT NOT NULL DEFAULT '';
ALTER TABLE task ADD COLUMN link TEXT NOT NULL DEFAULT '';
ALTER TABLE task ADD COLUMN dropped_at INTEGER;
ALTER TABLE task ADD COLUMN dropped TEXT;
CREATE INDEX task_dropped ON task(dropped_at) WHERE dropped_at IS NOT NULL;
PRAGMA user_version = 6;
)sql";

constexpr std::string_view kStep7 = "ALTER TABLE task ADD COLUMN dropped_by INTEGER; PRAGMA user_version = 7;";
constexpr std::string_view kStep8 = "ALTER TABLE task ADD COLUMN dropped_under INTEGER; PRAGMA user_version = 8;";
constexpr std::string_view kStep9 = "ALTER TABLE task ADD COLUMN place TEXT; PRAGMA user_version = 9;";

// Identities and the sync schema. A database at 10 came from a build that
// had already begun this step: what it left is dropped and built afresh.
Status step11(Connection& db) {
  if (auto s = add_column(db, "task", "place", "TEXT"); !s) return s;
  auto has_uid = has_column(db, "uid");
  if (!has_uid) return has_uid.error();
  if (*has_uid)
    if (auto s = sync_hook()->drop_schema(db); !s) return s;
  // Column by column, so a half-built database gets only what it lacks.
  const std::string_view columns[][3] = {
      {"task", "uid", "TEXT"},         {"task", "routine_uid", "TEXT"}, {"routine", "uid", "TEXT"},
      {"track", "uid", "TEXT"},        {"focus", "uid", "TEXT"},
      {"focus", "over", "INTEGER NOT NULL DEFAULT 0"},
  };
  for (const auto& c : columns)
    if (auto s = add_column(db, c[0], c[1], c[2]); !s) return s;
  if (auto s = sync_hook()->build_schema(db); !s) return s;
  return set_version(db, 11);
}

Status step13(Connection& db) {
  if (auto s = add_column(db, "task", "purged_at", "INTEGER"); !s) return s;
  return set_version(db, 13);
}

Status step14(Connection& db) {
  if (auto s = add_column(db, "focus", "open", "INTEGER NOT NULL DEFAULT 0"); !s) return s;
  return set_version(db, 14);
}

Status step15(Connection& db) {
  auto has_cap = table_has_column(db, "focus", "cap");
  if (!has_cap) return has_cap.error();
  if (!*has_cap) {
    if (auto s = db.exec("ALTER TABLE focus ADD COLUMN cap INTEGER NOT NULL DEFAULT 0;"
                         "ALTER TABLE focus ADD COLUMN paused INTEGER;"
                         "ALTER TABLE focus ADD COLUMN pause_ends INTEGER;"
                         "ALTER TABLE focus ADD COLUMN since INTEGER;");
        !s)
      return s;
  }
  // A session from before the cap runs out a day after it started at most.
  auto q = db.prepare_once("UPDATE focus SET cap = max(ends, started + ?1) WHERE cap = 0");
  if (!q) return q.error();
  q->bind(1, 86400);
  if (auto s = q->run(); !s) return s;
  return set_version(db, 15);
}

struct Step {
  int from_low, from_high, to;
  std::function<Status(Connection&)> work;
  bool matches(int version) const { return version >= from_low && version <= from_high; }
};

std::function<Status(Connection&)> batch(std::string_view sql) {
  return [sql](Connection& db) { return db.exec(sql); };
}

const std::vector<Step>& steps() {
  static const std::vector<Step> all = {
      {0, 0, 1, batch(kStep1)},  {1, 1, 2, batch(kStep2)},  {2, 2, 3, batch(kStep3)},
      {3, 3, 4, batch(kStep4)},  {4, 4, 5, batch(kStep5)},  {5, 5, 6, batch(kStep6)},
      {6, 6, 7, batch(kStep7)},  {7, 7, 8, batch(kStep8)},  {8, 8, 9, batch(kStep9)},
      {9, 10, 11, step11},       {11, 11, 12, [](Connection& db) { return set_version(db, 12); }},
      {12, 12, 13, step13},      {13, 13, 14, step14},      {14, 14, 15, step15},
  };
  return all;
}

// Runs `step` when the version still calls for it once the write lock is
// held; another process may have run it meanwhile.
Status run_step(Connection& db, const Step& step) {
  if (auto s = db.begin_immediate(); !s) return s;
  auto again = user_version(db);
  Status work = !again ? Status(again.error()) : step.matches(*again) ? step.work(db) : Status();
  if (!work) {
    db.rollback_quietly();
    return work;
  }
  if (auto s = db.commit(); !s) {
    db.rollback_quietly();
    return s;
  }
  return {};
}

// A day whose revision number fell behind its kept revisions would hand out
// a number that is already taken.
Status repair_revisions(Connection& db) {
  auto behind = db.query_int(
      "SELECT EXISTS(SELECT 1 FROM day WHERE rev < (SELECT max(rev) FROM revision r WHERE r.date = day.date))");
  if (!behind) return behind.error();
  if (behind->value_or(0) == 0) return {};
  return db.exec(
      "UPDATE day SET rev = (SELECT max(rev) FROM revision r WHERE r.date = day.date) "
      "WHERE EXISTS(SELECT 1 FROM revision r WHERE r.date = day.date AND r.rev > day.rev)");
}

// Indexes outside the versioned schema, for the reads that look across all
// of history; each holds only what its read needs, so those reads never
// touch the rows and the day pages:
// - the routine log's rows that name a task, by routine: the reads across a
//   routine's whole log (kept days, the next day of a routine that repeats
//   after finishing) visit only these, not ten years of hand-outs whose
//   tasks are long gone;
// - the live tasks with a note or a link, with what the search reads of
//   them, and the live open tasks with their texts, for the unfinished list and the
//   open tasks' ids that the app hands to the notification shim after every
//   change;
// - every live task's day, times and routine, and every day's open and
//   finished counts, for the game and the progress. The tasks' index leads
//   with the time they were added, not their day: the lookups of one day's
//   rows keep to the index of days, and so to the order they always came in.
// The schema's version does not change for them; a file without them (made
// before them, or by another build) only reads more slowly, and gets them
// at its next open.
constexpr SchemaObject kReadIndexes[] = {{"index", "routine_log_task", "routine_log"},
                                         {"index", "task_noted", "task"},
                                         {"index", "task_open", "task"},
                                         {"index", "task_game", "task"},
                                         {"index", "day_counts", "day"}};

Status ensure_read_indexes(Connection& db) {
  auto has = count_made(db, kReadIndexes);
  if (!has) return has.error();
  if (*has == std::size(kReadIndexes)) return {};
  return db.exec(
      "CREATE INDEX IF NOT EXISTS routine_log_task ON routine_log(routine_id, task_id) WHERE task_id IS NOT NULL;"
      "CREATE INDEX IF NOT EXISTS task_noted ON task(date, pos, text, note, link, removed_at) "
      "WHERE removed_at IS NULL AND (note <> '' OR link <> '');"
      "CREATE INDEX IF NOT EXISTS task_open ON task(date, pos, text, done_at, removed_at) "
      "WHERE removed_at IS NULL AND done_at IS NULL;"
      "CREATE INDEX IF NOT EXISTS task_game ON task(added_at, date, done_at, routine_id, removed_at) "
      "WHERE removed_at IS NULL;"
      "CREATE INDEX IF NOT EXISTS day_counts ON day(date, open, done)");
}

// The read indexes and the remembered facts' tables and triggers, made
// where any is missing. A file that has them all is asked once.
Status ensure_side_objects(Connection& db) {
  auto all = all_made(db, {kReadIndexes, label_facts_made(), search_grams_made(), open_texts_made(),
                           game_facts_made()});
  if (!all) return all.error();
  if (*all) return {};
  if (auto s = ensure_read_indexes(db); !s) return s;
  if (auto s = ensure_label_facts(db); !s) return s;
  if (auto s = ensure_search_grams(db); !s) return s;
  if (auto s = ensure_open_texts(db); !s) return s;
  return ensure_game_facts(db);
}

}  // namespace

Result<int> user_version(Connection& db) {
  auto v = db.query_int("PRAGMA user_version");
  if (!v) return v.error();
  return static_cast<int>(v->value_or(0));
}

Result<bool> has_column(Connection& db, std::string_view name) {
  auto n = db.query_int("SELECT count(*) > 0 FROM pragma_table_info('task') WHERE name = ?1", name);
  if (!n) return n.error();
  return n->value_or(0) != 0;
}

Result<bool> table_has_column(Connection& db, std::string_view table, std::string_view column) {
  auto n = db.query_int("SELECT count(*) > 0 FROM pragma_table_info(?1) WHERE name = ?2", table, column);
  if (!n) return n.error();
  return n->value_or(0) != 0;
}

Result<int> build_schema_to(Connection& db, int version) {
  if (!sync_hook()) return no_sync_hook();
  auto now = user_version(db);
  for (const auto& step : steps()) {
    if (!now) return now.error();
    if (!step.matches(*now) || step.to > version) continue;
    if (auto s = run_step(db, step); !s) return s.error();
    now = user_version(db);
  }
  return now;
}

Result<Store> migrate(Connection conn, bool notify) {
  if (!sync_hook()) return no_sync_hook();
  if (auto s = connection_settings(conn); !s) return s.error();
  // The version is read before each step, but only again after a step ran:
  // an up-to-date file costs one read here.
  auto version = user_version(conn);
  bool stepped = false;
  for (const auto& step : steps()) {
    if (!version) return version.error();
    if (!step.matches(*version)) continue;
    if (auto s = run_step(conn, step); !s) return s.error();
    stepped = true;
    version = user_version(conn);
  }
  if (!version) return version.error();
  if (*version > kSchemaVersion) return newer_database();
  // The day writer numbers past kept revisions itself, so only a file just
  // brought up from an older build needs the walk over every day; an
  // up-to-date file opens in the same time however many years it holds.
  if (stepped)
    if (auto s = repair_revisions(conn); !s) return s.error();
  if (auto s = ensure_side_objects(conn); !s) return s.error();
  return Store(std::move(conn), notify);
}

}  // namespace store
