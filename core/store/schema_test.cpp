/*
 * Checks that opening a store brings its SQLite file to schema version 15, whatever state the file
 * starts in, or refuses it and leaves it as it was. Most tests build a file through a raw
 * connection that runs plain SQL, open the same path through the store so that it migrates, and
 * then read the result back with small query helpers. One shared check compares tables, columns,
 * indexes and triggers with lists written out here, so a change to the schema has to be made in
 * those lists too. The remaining tests cover derived identities, repaired revision numbers,
 * refused files, a step that fails half-way and several processes opening one new file together.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"
#include "core/testing/synced.h"

namespace {

namespace fs = std::filesystem;
using testing_support::open_quiet;
using testing_support::TempDir;
using testing_support::TempStore;

// Collects the first column of each row, in the order the query gives them. A statement that
// cannot be prepared fails the test and yields an empty list.
std::vector<std::string> texts(store::Connection& db, const std::string& sql) {
  std::vector<std::string> out;
  auto q = db.prepare(sql);
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function has one to
  // return. The loop therefore tests q again before it steps.
  EXPECT_TRUE(q.ok()) << sql;
  while (q.ok() && *q->step()) out.push_back(q->text(0));
  return out;
}

// A missing row reads as "(none)", so it cannot be mistaken for a row that holds an empty text.
std::string text(store::Connection& db, const std::string& sql) {
  auto all = texts(db, sql);
  return all.empty() ? "(none)" : all.front();
}

// Both a failed query and a query without a value read as -1, which none of the callers expects,
// so either one shows up as a mismatch.
std::int64_t number(store::Connection& db, const std::string& sql) {
  auto v = db.query_int(sql);
  EXPECT_TRUE(v.ok()) << sql;
  return v.ok() ? v->value_or(-1) : -1;
}

// Names of one kind of schema object, as a set so that creation order does not matter. SQLite's
// own objects, such as sqlite_sequence, are filtered out by their prefix.
std::set<std::string> names(store::Connection& db, const std::string& type) {
  auto all = texts(db, "SELECT name FROM sqlite_master WHERE type = '" + type + "' AND name NOT LIKE 'sqlite%'");
  return {all.begin(), all.end()};
}

// A raw connection for building fixtures of older versions.
store::Connection raw(const fs::path& path) {
  // Creates the file when it is missing. No migration runs here, so the file keeps whatever
  // user_version the caller's SQL sets.
  auto c = store::Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(c.ok());
  return std::move(*c);
}

// The schema as it stood at version 9.
constexpr const char* kVersion9 = R"sql(
CREATE TABLE day(date TEXT PRIMARY KEY, body TEXT NOT NULL, rev INTEGER NOT NULL,
                 open INTEGER NOT NULL, done INTEGER NOT NULL) WITHOUT ROWID;
CREATE INDEX day_open ON day(date) WHERE open > 0;
CREATE TABLE revision(date TEXT NOT NULL, rev INTEGER NOT NULL, body TEXT NOT NULL, at TEXT NOT NULL,
                      PRIMARY KEY(date, rev)) WITHOUT ROWID;
CREATE TABLE setting(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE task(id INTEGER PRIMARY KEY, date TEXT NOT NULL, pos INTEGER NOT NULL, text TEXT NOT NULL,
                  added_at INTEGER NOT NULL, done_at INTEGER, remind_at INTEGER, scheduled_for INTEGER,
                  removed_at INTEGER, routine_id INTEGER, start INTEGER, minutes INTEGER,
                  muted INTEGER NOT NULL DEFAULT 0, note TEXT NOT NULL DEFAULT '', link TEXT NOT NULL DEFAULT '',
                  dropped_at INTEGER, dropped TEXT, dropped_by INTEGER, dropped_under INTEGER, place TEXT);
CREATE INDEX task_day ON task(date);
CREATE INDEX task_done ON task(done_at) WHERE done_at IS NOT NULL;
CREATE INDEX task_remind ON task(remind_at) WHERE remind_at IS NOT NULL;
CREATE INDEX task_dropped ON task(dropped_at) WHERE dropped_at IS NOT NULL;
CREATE TABLE routine(id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL, rule TEXT NOT NULL, remind TEXT,
                     paused INTEGER NOT NULL DEFAULT 0, minutes INTEGER NOT NULL DEFAULT 30,
                     muted INTEGER NOT NULL DEFAULT 0);
CREATE TABLE routine_log(routine_id INTEGER NOT NULL, date TEXT NOT NULL, task_id INTEGER,
                         PRIMARY KEY(routine_id, date)) WITHOUT ROWID;
CREATE TABLE purchase(item TEXT PRIMARY KEY, cost INTEGER NOT NULL, active INTEGER NOT NULL,
                      at INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE focus(id INTEGER PRIMARY KEY, text TEXT NOT NULL, started INTEGER NOT NULL, ends INTEGER NOT NULL,
                   given_up INTEGER);
CREATE TABLE track(id INTEGER PRIMARY KEY, task_id INTEGER NOT NULL, started INTEGER NOT NULL, ended INTEGER);
CREATE INDEX track_task ON track(task_id);
CREATE TABLE later(id INTEGER PRIMARY KEY, kind TEXT NOT NULL, at INTEGER NOT NULL);
INSERT INTO day VALUES('2024-05-01', '- [ ] a', 1, 1, 0);
INSERT INTO revision VALUES('2024-05-01', 1, '- [ ] a', '2024-05-01 10:00:00');
INSERT INTO routine(id, text, rule) VALUES(1, 'water', '{"every":"day"}');
INSERT INTO task(id, date, pos, text, added_at) VALUES(1, '2024-05-01', 0, 'a', 1714550000);
INSERT INTO task(id, date, pos, text, added_at, done_at, routine_id)
  VALUES(2, '2024-05-01', 1, 'b', 1714560000, 1714600000, 7);
INSERT INTO task(id, date, pos, text, added_at, routine_id) VALUES(3, '2024-05-02', 0, 'c', 1714500000, 1);
INSERT INTO track VALUES(1, 1, 100, 200);
INSERT INTO focus VALUES(1, 'deep work', 1000, 2000, NULL);
INSERT INTO focus VALUES(2, 'long', 0, 100000, NULL);
PRAGMA user_version = 9;
)sql";

// Compared for equality, so a table too many fails just as a missing one does. sqlite_sequence is
// absent because names() filters it out.
const std::set<std::string> kTables = {
    "day",      "revision",   "setting",  "task",       "routine",     "routine_log", "purchase",
    "focus",    "track",      "later",    "sync_kv",    "sync_reg",    "sync_won",    "sync_doc",
    "sync_stash", "sync_dirty", "sync_device", "sync_out", "sync_early", "sync_join",
    // Outside the versioned schema: the remembered label and game facts, the
    // search's bits and the open texts.
    "label_day", "label_total", "game_month", "search_month", "open_text_month",
};

// Names only; the columns, conditions and uniqueness behind them are compared as SQL text in
// expect_full_schema.
const std::set<std::string> kIndexes = {
    "day_open",     "task_day",     "task_done",      "task_remind",      "track_task",
    "task_dropped", "sync_reg_out", "sync_reg_home",  "sync_reg_under",   "sync_reg_routine",
    "sync_reg_bought", "task_uid",  "routine_uid",    "track_uid",        "focus_uid",        "routine_log_task",
    "task_noted",   "task_open",
    "task_game",    "day_counts",
};

// Puts the trigger names together from a prefix and a suffix, so "sync_" and "task_day" give
// sync_task_day. The four names ending in _uid are also index names; SQLite keeps triggers in a
// namespace of their own, so both can exist.
std::set<std::string> expected_triggers() {
  std::set<std::string> t = {"task_uid", "routine_uid", "track_uid", "focus_uid"};
  // The closing underscore of "buy_" and "set_" belongs to the name: sync_buy_ is expected beside
  // sync_buy_new.
  for (auto n : {"day_new", "day", "task_new", "task", "task_day", "task_track", "task_log", "routine_new",
                 "routine", "routine_gone", "track_new", "track", "track_gone", "log", "buy_new", "set_new",
                 "buy_", "set_"})
    t.insert(std::string("sync_") + n);
  // Each suffix here is the name of a task column, so renaming such a column touches this list as
  // well as the column list below.
  for (auto c : {"text", "removed_at", "done_at", "remind_at", "start", "minutes", "note", "link", "place",
                 "muted", "routine_uid", "dropped_at", "date"})
    t.insert(std::string("sync_early_task_") + c);
  for (auto c : {"text", "rule", "remind", "minutes", "paused", "muted", "INSERT", "gone"})
    t.insert(std::string("sync_early_routine_") + c);
  for (auto c : {"ended", "started", "INSERT", "gone"}) t.insert(std::string("sync_early_track_") + c);
  for (auto c : {"purchase", "setting_INSERT", "setting_UPDATE"}) t.insert(std::string("sync_early_") + c);
  for (auto c : {"added", "changed", "gone"}) t.insert(std::string("label_day_") + c);
  for (auto c : {"day_added", "day_changed", "day_gone", "task_added", "task_changed"})
    t.insert(std::string("search_") + c);
  for (auto c : {"added", "changed", "gone"}) t.insert(std::string("open_text_") + c);
  for (auto c : {"added", "changed", "gone"}) t.insert(std::string("game_month_task_") + c);
  return t;
}

// Checks the complete schema of a file that should hold nothing else. The sets must match exactly,
// so a file with tables or indexes of its own has to take those out and compare by hand, as the
// version 10 test does. EXPECT is used throughout, so one run reports all the differences.
void expect_full_schema(store::Connection& db) {
  // The version a migration must end at. Raising it also moves the refusal test below, where 16
  // stands for a file that is too new.
  EXPECT_EQ(number(db, "PRAGMA user_version"), 15);
  auto tables = names(db, "table");
  EXPECT_EQ(tables, kTables);
  EXPECT_EQ(names(db, "index"), kIndexes);
  EXPECT_EQ(names(db, "trigger"), expected_triggers());
  // Every column with its type, NOT NULL, default and place in the key.
  auto columns = [&](const std::string& table) {
    // One line per table, with columns in cid order: the second column of revision becomes "rev
    // INTEGER NOT NULL PK2". The number after PK is the place in the key, not in the table.
    // notnull is quoted because it is also an SQL operator.
    return texts(db, "SELECT group_concat(d, ', ') FROM (SELECT name || ' ' || type || "
                     "iif(\"notnull\", ' NOT NULL', '') || coalesce(' DEFAULT ' || dflt_value, '') || "
                     "iif(pk > 0, ' PK' || pk, '') AS d FROM pragma_table_info('" + table + "') ORDER BY cid)")
        .at(0);
  };
  // Key columns of WITHOUT ROWID tables read NOT NULL even where the CREATE statement does not say
  // so, since SQLite enforces it there; an INTEGER PRIMARY KEY does not. In sync_reg the key
  // starts with uid although kind is the first column. Columns that ALTER TABLE adds go to the
  // end, and a new file must have them in the same order.
  const std::pair<const char*, const char*> declared[] = {
      {"day", "date TEXT NOT NULL PK1, body TEXT NOT NULL, rev INTEGER NOT NULL, open INTEGER NOT NULL, "
              "done INTEGER NOT NULL"},
      {"revision", "date TEXT NOT NULL PK1, rev INTEGER NOT NULL PK2, body TEXT NOT NULL, at TEXT NOT NULL"},
      {"setting", "key TEXT NOT NULL PK1, value TEXT NOT NULL"},
      {"task", "id INTEGER PK1, date TEXT NOT NULL, pos INTEGER NOT NULL, text TEXT NOT NULL, "
               "added_at INTEGER NOT NULL, done_at INTEGER, remind_at INTEGER, scheduled_for INTEGER, "
               "removed_at INTEGER, routine_id INTEGER, start INTEGER, minutes INTEGER, "
               "muted INTEGER NOT NULL DEFAULT 0, note TEXT NOT NULL DEFAULT '', link TEXT NOT NULL DEFAULT '', "
               "dropped_at INTEGER, dropped TEXT, dropped_by INTEGER, dropped_under INTEGER, place TEXT, uid TEXT, "
               "routine_uid TEXT, purged_at INTEGER"},
      {"routine", "id INTEGER PK1, text TEXT NOT NULL, rule TEXT NOT NULL, remind TEXT, "
                  "paused INTEGER NOT NULL DEFAULT 0, minutes INTEGER NOT NULL DEFAULT 30, "
                  "muted INTEGER NOT NULL DEFAULT 0, uid TEXT"},
      {"routine_log", "routine_id INTEGER NOT NULL PK1, date TEXT NOT NULL PK2, task_id INTEGER"},
      {"purchase", "item TEXT NOT NULL PK1, cost INTEGER NOT NULL, active INTEGER NOT NULL, at INTEGER NOT NULL"},
      {"focus", "id INTEGER PK1, text TEXT NOT NULL, started INTEGER NOT NULL, ends INTEGER NOT NULL, "
                "given_up INTEGER, uid TEXT, over INTEGER NOT NULL DEFAULT 0, open INTEGER NOT NULL DEFAULT 0, "
                "cap INTEGER NOT NULL DEFAULT 0, paused INTEGER, pause_ends INTEGER, since INTEGER"},
      {"track", "id INTEGER PK1, task_id INTEGER NOT NULL, started INTEGER NOT NULL, ended INTEGER, uid TEXT"},
      {"later", "id INTEGER PK1, kind TEXT NOT NULL, at INTEGER NOT NULL"},
      {"sync_kv", "key TEXT NOT NULL PK1, value TEXT NOT NULL"},
      {"sync_reg", "kind TEXT NOT NULL PK2, uid TEXT NOT NULL PK1, field TEXT NOT NULL PK3, ms INTEGER NOT NULL, "
                   "dev TEXT NOT NULL, val TEXT NOT NULL, out INTEGER NOT NULL, home TEXT, under TEXT"},
      {"sync_won", "kind TEXT NOT NULL PK2, uid TEXT NOT NULL PK1, field TEXT NOT NULL PK3"},
      {"sync_doc", "n INTEGER PK1, bytes BLOB NOT NULL"},
      {"sync_stash", "n INTEGER PK1, bytes BLOB NOT NULL"},
      {"sync_dirty", "kind TEXT NOT NULL, id TEXT NOT NULL"},
      {"sync_device", "id TEXT NOT NULL PK1, name TEXT NOT NULL, seen INTEGER NOT NULL, pos INTEGER NOT NULL, "
                      "ack INTEGER NOT NULL, snap INTEGER NOT NULL DEFAULT 0"},
      {"sync_out", "n INTEGER PK1, bytes BLOB NOT NULL"},
      {"sync_early", "uid TEXT NOT NULL PK1, field TEXT NOT NULL PK2, ms INTEGER NOT NULL"},
      {"sync_join", "uid TEXT NOT NULL PK1, mine INTEGER NOT NULL, heard INTEGER NOT NULL"},
      {"label_day", "date TEXT NOT NULL PK1, facts TEXT"},
      {"label_total", "id INTEGER PK1, list TEXT NOT NULL"},
      {"search_month", "month TEXT NOT NULL PK1, grams BLOB"},
      {"open_text_month", "month TEXT NOT NULL PK1, days TEXT"},
      {"game_month", "month TEXT NOT NULL PK1, zone INTEGER, facts TEXT"},
  };
  // The table's name is printed with a mismatch, since the two column lists alone would not tell
  // which table they describe.
  for (const auto& [table, decl] : declared) EXPECT_EQ(columns(table), decl) << table;
  // Which tables keep no rowid.
  EXPECT_EQ(texts(db, "SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_table_list "
                      "WHERE schema = 'main' AND wr = 1 ORDER BY name)")
                .at(0),
            "day,game_month,label_day,open_text_month,purchase,revision,routine_log,search_month,setting,sync_device,"
            "sync_early,sync_join,sync_kv,sync_reg,sync_won");
  // names() leaves this table out, so it is checked on its own; without it the query would read
  // "(none)".
  EXPECT_EQ(text(db, "SELECT sql FROM sqlite_master WHERE name = 'sqlite_sequence'"),
            "CREATE TABLE sqlite_sequence(name,seq)");  // routine's AUTOINCREMENT
  // SQLite keeps the text of an index from its name onwards as it was written, so spacing counts
  // here as well. The comparison catches a changed WHERE, a lost UNIQUE or a different column
  // order, none of which the names reveal.
  const std::set<std::string> index_sql = {
      "CREATE INDEX day_open ON day(date) WHERE open > 0",
      "CREATE INDEX task_day ON task(date)",
      "CREATE INDEX task_done ON task(done_at) WHERE done_at IS NOT NULL",
      "CREATE INDEX task_remind ON task(remind_at) WHERE remind_at IS NOT NULL",
      "CREATE INDEX task_dropped ON task(dropped_at) WHERE dropped_at IS NOT NULL",
      "CREATE INDEX track_task ON track(task_id)",
      // Outside the versioned schema: made at any open of a file that lacks it.
      "CREATE INDEX routine_log_task ON routine_log(routine_id, task_id) WHERE task_id IS NOT NULL",
      "CREATE INDEX task_noted ON task(date, pos, text, note, link, removed_at) WHERE removed_at IS NULL AND "
      "(note <> '' OR link <> '')",
      "CREATE INDEX task_open ON task(date, pos, text, done_at, removed_at) WHERE removed_at IS NULL AND done_at IS "
      "NULL",
      "CREATE INDEX task_game ON task(added_at, date, done_at, routine_id, removed_at) WHERE removed_at IS NULL",
      "CREATE INDEX day_counts ON day(date, open, done)",
      "CREATE INDEX sync_reg_out ON sync_reg(out) WHERE out = 1",
      "CREATE INDEX sync_reg_home ON sync_reg(home) WHERE home IS NOT NULL",
      "CREATE INDEX sync_reg_under ON sync_reg(under) WHERE under IS NOT NULL",
      "CREATE INDEX sync_reg_routine ON sync_reg(field) WHERE kind = 'r'",
      "CREATE INDEX sync_reg_bought ON sync_reg(field) WHERE kind = 'b'",
      "CREATE UNIQUE INDEX task_uid ON task(uid)",
      "CREATE UNIQUE INDEX routine_uid ON routine(uid)",
      "CREATE UNIQUE INDEX track_uid ON track(uid)",
      "CREATE UNIQUE INDEX focus_uid ON focus(uid)",
  };
  // Indexes that SQLite makes by itself for a key or a UNIQUE column have no SQL text and are
  // skipped.
  auto stored = texts(db, "SELECT sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL");
  EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()), index_sql);
}

TEST(Schema, NewFileEndsAtTheCurrentVersionWithEverything) {
  TempStore s;
  expect_full_schema(s.db());
  // No history: the copy's origin is random, 24 hexadecimal digits.
  std::string origin = text(s.db(), "SELECT value FROM sync_kv WHERE key = 'origin'");
  // A missing origin would read "(none)", which fails the length check as well as the digit check.
  EXPECT_EQ(origin.size(), 24u);
  EXPECT_EQ(origin.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// Migrates a file of version 9 that has rows in it, then works out the expected identities with
// the same derived_id helper and compares them with what the migration stored.
TEST(Schema, VersionNineGetsIdentitiesSyncTablesAndTriggers) {
  TempDir dir;
  fs::path path = dir / "old.sqlite";
  // The raw connection is a temporary and is gone at the end of this statement, before the store
  // opens the same file.
  ASSERT_TRUE(raw(path).exec(kVersion9).ok());
  auto s = open_quiet(path);
  ASSERT_TRUE(s.ok()) << s.error().text();
  auto& db = s->db();
  expect_full_schema(db);

  // The first number is the smallest added_at of the three tasks, that of task 3, and the second
  // is the time of the only revision row. The origin thus comes from the file's own history and
  // not from chance.
  std::string origin = testing_support::derived_id({"origin", "1714500000", "2024-05-01 10:00:00"});
  EXPECT_EQ(text(db, "SELECT value FROM sync_kv WHERE key = 'origin'"), origin);
  // Identities of older rows hang on the table, a key made from the row's own values and the
  // file's origin. Change any of the three and the identity differs.
  auto uid = [&](const char* table, const char* key) {
    return testing_support::derived_id({"before sync", table, key, origin});
  };
  EXPECT_EQ(text(db, "SELECT uid FROM task WHERE id = 1"), uid("task", "1/1714550000"));
  // A routine's key is its id, text and rule joined with slashes; tasks use id and added_at,
  // tracks and focus sessions id and started.
  std::string routine = uid("routine", "1/water/{\"every\":\"day\"}");
  EXPECT_EQ(text(db, "SELECT uid FROM routine WHERE id = 1"), routine);
  EXPECT_EQ(text(db, "SELECT uid FROM track WHERE id = 1"), uid("track", "1/100"));
  EXPECT_EQ(text(db, "SELECT uid FROM focus WHERE id = 1"), uid("focus", "1/1000"));
  // A task keeps its routine's identity, even when the routine is gone.
  EXPECT_EQ(text(db, "SELECT routine_uid FROM task WHERE id = 3"), routine);
  // Task 2 points at routine 7, which the fixture does not contain, so there is no uid to copy and
  // the old number is kept in the placeholder.
  EXPECT_EQ(text(db, "SELECT routine_uid FROM task WHERE id = 2"), "gone-7");
  // The comparison itself is selected, so SQL answers 1 for NULL, and text() reads that as "1".
  EXPECT_EQ(text(db, "SELECT routine_uid IS NULL FROM task WHERE id = 1"), "1");

  // When each task last changed, from its own times and its day's.
  const std::string early = "SELECT ms FROM sync_early WHERE uid = (SELECT uid FROM task WHERE id = ";
  // Milliseconds, from the latest of the task's own times in seconds. Task 1 has only added_at,
  // 1714550000; task 2 was done at 1714600000, after it was added at 1714560000, so the later time
  // counts.
  EXPECT_EQ(number(db, early + "1) AND field = '*'"), 1714550000000);
  EXPECT_EQ(number(db, early + "2) AND field = '*'"), 1714600000000);
  // Field 's' takes the latest time of the whole day. Task 1 shares its day with task 2 and gets
  // that task's done_at, while task 3 is alone on 2024-05-02 and gets its own added_at.
  EXPECT_EQ(number(db, early + "1) AND field = 's'"), 1714600000000);
  EXPECT_EQ(number(db, early + "3) AND field = 's'"), 1714500000000);

  // Sessions from before the cap end a day after their start at most.
  EXPECT_EQ(number(db, "SELECT cap FROM focus WHERE id = 1"), 1000 + 86400);
  // Session 2 runs from 0 to 100000. A day after its start would be 86400, before its planned end,
  // so the cap is the end itself and the session is not cut short.
  EXPECT_EQ(number(db, "SELECT cap FROM focus WHERE id = 2"), 100000);
}

// Two files with the same rows, migrated apart from each other, must agree on who is who. A random
// part in the identities of older rows would break this.
TEST(Schema, TwoCopiesOfOneHistoryDeriveTheSameIdentities) {
  TempDir dir;
  ASSERT_TRUE(raw(dir / "a.sqlite").exec(kVersion9).ok());
  ASSERT_TRUE(raw(dir / "b.sqlite").exec(kVersion9).ok());
  auto a = open_quiet(dir / "a.sqlite");
  auto b = open_quiet(dir / "b.sqlite");
  ASSERT_TRUE(a.ok() && b.ok());
  // Joins the uids of the three tasks and the routine into one string, so a single comparison
  // covers all four.
  const std::string all = "SELECT group_concat(uid) FROM (SELECT uid FROM task UNION ALL SELECT uid FROM routine)";
  EXPECT_EQ(text(a->db(), all), text(b->db(), all));
}

// Starts from a file that already has some of the newer columns and leftover sync tables. The
// migration has to add only the columns that are missing, drop the old sync objects and build them
// again.
TEST(Schema, VersionTenWithUidsIsRebuiltWithoutAddingColumnsTwice) {
  TempDir dir;
  fs::path path = dir / "ten.sqlite";
  {
    auto db = raw(path);
    ASSERT_TRUE(db.exec(kVersion9).ok());
    // Each leftover tests one thing: the uid columns must not be added twice, focus has over but
    // not yet open, sync_dirty has a column too many, and the quote inside sync_"odd breaks any
    // DROP that does not escape the name. The trigger called mine carries none of the known
    // prefixes.
    ASSERT_TRUE(db.exec(R"sql(
      ALTER TABLE task ADD COLUMN uid TEXT;
      ALTER TABLE task ADD COLUMN routine_uid TEXT;
      ALTER TABLE routine ADD COLUMN uid TEXT;
      ALTER TABLE track ADD COLUMN uid TEXT;
      ALTER TABLE focus ADD COLUMN uid TEXT;
      ALTER TABLE focus ADD COLUMN over INTEGER NOT NULL DEFAULT 0;
      CREATE TABLE sync_kv(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
      INSERT INTO sync_kv VALUES('stale', 'left over');
      CREATE TABLE sync_dirty(kind TEXT, id TEXT, extra TEXT);
      CREATE TABLE "sync_""odd"(x);
      CREATE UNIQUE INDEX task_uid ON task(uid);
      CREATE TRIGGER mine AFTER INSERT ON setting BEGIN SELECT 1; END;
      -- Not ours: '_' must not be read as "any character".
      CREATE TABLE syncer(x);
      CREATE INDEX keepuid ON day(rev);
      CREATE TABLE later_uid(x);
      PRAGMA user_version = 10;
    )sql").ok());
  }
  auto s = open_quiet(path);
  ASSERT_TRUE(s.ok()) << s.error().text();
  auto& db = s->db();
  EXPECT_EQ(number(db, "PRAGMA user_version"), 15);
  auto tables = names(db, "table");
  // erase() returns 1 only if the name was there, so this proves that the table survived and also
  // removes it, leaving a set that can be compared with kTables.
  for (auto keep : {"syncer", "later_uid"}) EXPECT_EQ(tables.erase(keep), 1u) << keep;
  EXPECT_EQ(tables, kTables);  // sync_"odd is gone, the others built afresh
  auto indexes = names(db, "index");
  // The same for the index, whose name ends in uid without the underscore.
  EXPECT_EQ(indexes.erase("keepuid"), 1u);
  EXPECT_EQ(indexes, kIndexes);
  EXPECT_EQ(names(db, "trigger"), expected_triggers());  // "mine" dropped too
  // The row was put in before the migration, so its absence shows that sync_kv did not keep its
  // old contents.
  EXPECT_EQ(number(db, "SELECT count(*) FROM sync_kv WHERE key = 'stale'"), 0);
  // The old table had three columns, kind, id and extra; two means it was replaced and not kept
  // under its name.
  EXPECT_EQ(number(db, "SELECT count(*) FROM pragma_table_info('sync_dirty')"), 2);
}

TEST(Schema, VersionFourteenGetsTheFocusCap) {
  TempDir dir;
  fs::path path = dir / "fourteen.sqlite";
  {
    // A current schema taken back to the shape it had at 14.
    ASSERT_TRUE(raw(path).exec(kVersion9).ok());
    // Brings the file to the current version first, so that only the differences from version 14
    // need undoing below.
    ASSERT_TRUE(open_quiet(path).ok());
    auto db = raw(path);
    // The last step adds these four columns, so all of them have to go. Session 5 is inserted
    // after cap is dropped and gets its cap from the migration alone, like the two older sessions.
    auto back = db.exec("ALTER TABLE focus DROP COLUMN cap; ALTER TABLE focus DROP COLUMN paused;"
                        "ALTER TABLE focus DROP COLUMN pause_ends; ALTER TABLE focus DROP COLUMN since;"
                        "INSERT INTO focus(id, text, started, ends) VALUES(5, 'x', 500000, 500100);"
                        "PRAGMA user_version = 14;");
    ASSERT_TRUE(back.ok()) << back.error().text();
  }
  auto s = open_quiet(path);
  ASSERT_TRUE(s.ok()) << s.error().text();
  expect_full_schema(s->db());
  // In id order: 1000 + 86400, then the end of session 2, which lies beyond its first day, then
  // 500000 + 86400, since session 5 was to end at 500100.
  EXPECT_EQ(text(s->db(), "SELECT group_concat(cap) FROM (SELECT cap FROM focus ORDER BY id)"),
            "87400,100000,586400");
}

// Opening an up-to-date file walks no day: the day writer numbers past
// kept revisions itself. Only a migration repairs lagging numbers.
TEST(Schema, RevisionNumbersAreRepairedOnlyAfterAMigration) {
  // The same rows are opened twice, once with the version left alone and once with it set back, so
  // the version number is the only difference between the runs.
  for (const bool migrating : {false, true}) {
    SCOPED_TRACE(migrating ? "migrating" : "up to date");
    TempStore s;
    // The first day lags behind its revisions, 2 against 5, and the second is ahead of them, 9
    // against 3. A repair may raise a number but must not lower one.
    ASSERT_TRUE(s.db().exec("INSERT INTO day VALUES('2024-05-01', 'x', 2, 0, 0), ('2024-05-02', 'y', 9, 0, 0);"
                            "INSERT INTO revision VALUES('2024-05-01', 5, 'x', '2024-05-01 10:00:00'),"
                            "('2024-05-02', 3, 'y', '2024-05-02 10:00:00')")
                    .ok());
    if (migrating) {
      // Only the number goes back; the focus columns of the last step stay. The migration has to
      // cope with finding them all in place and, as checked below, leave the schema as it was.
      ASSERT_TRUE(s.db().exec("PRAGMA user_version = 14").ok());
    }
    // coalesce keeps objects without SQL text in the list; joining a NULL would make the whole
    // entry NULL, and group_concat would skip it.
    const std::string schema = "SELECT group_concat(name || ':' || coalesce(sql, ''), ';') FROM sqlite_master";
    std::string before = text(s.db(), schema);
    auto again = s.open_again();
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(text(again->db(), schema), before);
    // After a migration the first day takes 5, its highest revision, and the second keeps 9.
    // Without one, both stay as they were inserted.
    EXPECT_EQ(text(again->db(), "SELECT group_concat(rev) FROM (SELECT rev FROM day ORDER BY date)"),
              migrating ? "5,9" : "2,9");
  }
}

// A file Corvane cannot or must not take over is refused before a byte of
// it changes: no tables added, no switch to write-ahead logging, no -wal or
// -shm beside it.
TEST(Schema, FilesNotOursAreRefusedUntouched) {
  // The refusals are compared word for word, so the language is fixed for the length of the test.
  testing_support::LangScope english(l10n::Lang::English);
  struct Case {
    const char* name;
    const char* sql;
    const char* says;  // the start of the refusal; the file's name follows where it is named
  };
  // The first two files have user_version 0, as a new file does, so only their contents can tell
  // them from an empty one. The third has a table named day but a version one above the current
  // 15, and the message has to be about the version.
  const Case cases[] = {
      {"another program's", "CREATE TABLE notes(id INTEGER PRIMARY KEY, text TEXT); INSERT INTO notes VALUES(1, 'hi')",
       "“"},
      {"only an index and a view", "CREATE TABLE t(x); CREATE INDEX tx ON t(x); CREATE VIEW v AS SELECT x FROM t", "“"},
      {"a newer Corvane's", "CREATE TABLE day(date TEXT); PRAGMA user_version = 16",
       "This database was made by a newer Corvane. Update the app to open it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir / "other.sqlite";
    ASSERT_TRUE(raw(path).exec(c.sql).ok());
    // Read after the raw connection is gone, so these are the complete bytes to compare with once
    // the store has refused the file.
    const std::string before = testing_support::read_file(path);
    auto s = open_quiet(path);
    ASSERT_FALSE(s.ok());
    const std::string said = s.error().text();
    // Searching backwards from position 0 can match only at position 0, which makes this a test
    // for how the text starts.
    EXPECT_EQ(said.rfind(c.says, 0), 0u) << said;
    // An opening quotation mark is the sign of a message that begins with the file's path. The
    // path differs on each run, so the full text is put together here.
    if (std::string(c.says) == "“") {
      EXPECT_EQ(said, "“" + path.string() + "” is another program's database, not Corvane's. It was left unchanged.");
    }
    EXPECT_EQ(testing_support::read_file(path), before);
    // Comparing the file's bytes would not reveal files made beside it, so those are looked for
    // separately.
    EXPECT_FALSE(fs::exists(path.string() + "-wal"));
    EXPECT_FALSE(fs::exists(path.string() + "-shm"));
  }
}

// SQLite opens a file it may not write for reading only; every write would
// then fail, so the store refuses it at once and leaves it as it was.
TEST(Schema, ReadOnlyFileIsRefused) {
  testing_support::LangScope english(l10n::Lang::English);
  TempDir dir;
  const fs::path path = dir / "corvane.sqlite";
  ASSERT_TRUE(open_quiet(path).ok());
  // The file alone, as a copy handed over would be: a store that closed
  // keeps its emptied log and the log's index beside it.
  ASSERT_EQ(fs::file_size(path.string() + "-wal"), 0u);
  for (const char* tail : {"-wal", "-shm"}) fs::remove(path.string() + tail);
  const std::string before = testing_support::read_file(path);
  const std::string says = "The database file “" + path.string() +
                           "” can only be read, not changed. Give yourself permission to change it, then open "
                           "Corvane again.";
  // The flag makes the connection read-only whatever the file's permissions are, so this half of
  // the test also holds for the superuser.
  auto conn = store::Connection::open(path.string(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(conn.ok());
  // The connection is moved into migrate(), so conn must not be used after this line.
  auto s = store::migrate(std::move(*conn), false);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), says);
  EXPECT_EQ(testing_support::read_file(path), before);
  EXPECT_FALSE(fs::exists(path.string() + "-wal"));
  EXPECT_FALSE(fs::exists(path.string() + "-shm"));
  // The same through Store::open, where permissions bind (they do not bind
  // the superuser).
  if (geteuid() != 0) {
    fs::permissions(path, fs::perms::owner_read);
    auto again = open_quiet(path);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().text(), says);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  }
}

// A migration step is all or nothing: when it fails, the file must still be a version 14 file that
// can be migrated later.
TEST(Schema, FailedStepLeavesTheOldVersion) {
  TempDir dir;
  fs::path path = dir / "broken.sqlite";
  ASSERT_TRUE(open_quiet(path).ok());
  {
    // Back to version 14 with one of the last step's columns left in its
    // way, so that step fails part-way.
    auto db = raw(path);
    // cap and since are dropped, but paused and pause_ends stay. The step finds cap missing, sets
    // about adding the columns and runs into one that exists.
    ASSERT_TRUE(db.exec("ALTER TABLE focus DROP COLUMN cap; ALTER TABLE focus DROP COLUMN since;"
                        "PRAGMA user_version = 14;")
                    .ok());
  }
  auto s = open_quiet(path);
  ASSERT_FALSE(s.ok());
  // The words come from SQLite's own message and show that the step failed for the intended reason
  // and not on something earlier.
  EXPECT_NE(s.error().text().find("duplicate column"), std::string::npos) << s.error().text();
  // A fresh connection reads what is really stored in the file, apart from the failed open.
  auto db = raw(path);
  EXPECT_EQ(number(db, "PRAGMA user_version"), 14);
  // Neither column may be left, so anything the step added before it failed has to be rolled back
  // together with the version number.
  EXPECT_EQ(number(db, "SELECT count(*) FROM pragma_table_info('focus') WHERE name IN ('cap', 'since')"), 0);
}

// Several processes race to create and migrate the same file; each must end with a usable store,
// whether it did the work or found it done.
TEST(Schema, ProcessesMigratingOneNewFileAtOnceAllSucceed) {
  TempDir dir;
  fs::path path = dir / "shared.sqlite";
  constexpr int kProcesses = 4;
  std::vector<pid_t> children;
  // The parent opens the database only after all children have ended. An SQLite connection must
  // not be carried across a fork, so none may be open on this path here.
  for (int i = 0; i < kProcesses; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child reports through its exit status alone. _exit ends it at once, so it neither goes
    // on with the parent's tests nor runs exit handlers or flushes output buffers copied from the
    // parent.
    if (pid == 0) _exit(open_quiet(path).ok() ? 0 : 1);
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit status means something only if the child exited by itself, so WIFEXITED comes
    // first; a child killed by a signal counts as a failure.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto s = open_quiet(path);
  ASSERT_TRUE(s.ok());
  expect_full_schema(s->db());
  // key is the primary key of sync_kv, so the count can only be 0 or 1; this makes sure that the
  // race did not leave the file without an origin.
  EXPECT_EQ(number(s->db(), "SELECT count(*) FROM sync_kv WHERE key = 'origin'"), 1);
}

}  // namespace
