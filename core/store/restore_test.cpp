/*
 * Puts backup restoring through full runs on real files: a live database lies at the path
 * CORVANE_DB names, another file is restored over it, and the result is read back through the
 * store or plain SQL. Success cases check which rows, numbers and schema come over; refusal cases
 * compare the error text and the live file's bytes before and after. Source files are made either
 * through the store, which gives a well-formed database, or with bare SQL, which makes a foreign
 * file or bends a well-formed one. The hook and the room probe are set for the whole process, so
 * the tests that use them set them back to null right after the call.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/rules/routine.h"
#include "core/store/day.h"
#include "core/store/store.h"
#include "core/testing/days.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace fs = std::filesystem;
using testing_support::EnvScope;
using testing_support::put_day;
using testing_support::TempDir;

namespace {
namespace restore_test {

// A database file written as the first version of the schema left it.
constexpr const char* kVersionOne = R"sql(
CREATE TABLE day(date TEXT PRIMARY KEY, body TEXT NOT NULL, rev INTEGER NOT NULL, open INTEGER NOT NULL, done INTEGER NOT NULL) WITHOUT ROWID;
CREATE INDEX day_open ON day(date) WHERE open > 0;
CREATE TABLE revision(date TEXT NOT NULL, rev INTEGER NOT NULL, body TEXT NOT NULL, at TEXT NOT NULL, PRIMARY KEY(date, rev)) WITHOUT ROWID;
CREATE TABLE setting(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
INSERT INTO day VALUES('2024-03-01', '- [ ] from long ago', 4, 1, 0);
PRAGMA user_version = 1;
)sql";

// A failed query is recorded as a test failure but does not end the test. Both a failed query and
// an absent value give -1, which no count in these tests can equal.
std::int64_t number(store::Connection& db, const std::string& sql) {
  auto v = db.query_int(sql);
  EXPECT_TRUE(v) << sql;
  return v && *v ? **v : -1;
}

// Bypasses the store, so the file holds just what the SQL puts there. The create flag lets it
// serve both for making a foreign file and for altering one that database_with wrote. A failed
// ASSERT here returns from this helper only; the calling test runs on.
void raw_database(const fs::path& path, const std::string& sql) {
  auto db = store::Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec(sql)) << sql;
}

// A database of this program at `path` holding the given days.
void database_with(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& days) {
  // The store is local, so its connection is closed when the helper returns and the caller may
  // alter or restore the file at once.
  auto s = testing_support::open_quiet(path);
  ASSERT_TRUE(s) << s.error().text();
  for (const auto& [date, body] : days) ASSERT_TRUE(put_day(*s, date, body));
}

// Uses the error_code overloads throughout, so a folder that does not exist gives an empty list
// instead of an exception.
std::vector<fs::path> backups_in(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".sqlite") out.push_back(it->path());
  return out;
}

// Each test starts from a folder of its own with a live database already in it. The backup is only
// a path here: a test writes the file itself, because its content is what the tests vary.
class Restore : public ::testing::Test {
 protected:
  // One date that most backups also hold, and one that they lack, so a restore has both a day to
  // replace and a day to empty.
  void SetUp() override { database_with(live_, {{"2024-05-01", "- [ ] kept here"}, {"2024-05-02", "- [ ] only here"}}); }

  // Each call opens a separate connection, which the caller then owns. EXPECT is used because
  // ASSERT cannot stand in a function that returns a value.
  store::Store open_live() {
    auto s = testing_support::open_quiet(live_);
    EXPECT_TRUE(s) << s.error().text();
    return std::move(*s);
  }

  // Must stay the first member: the paths and the environment value below are built from it, and
  // since members are destroyed in reverse order, the folder goes last.
  TempDir dir_;
  fs::path live_ = dir_ / "data" / "corvane.sqlite";
  fs::path backup_ = dir_ / "backup.sqlite";
  // restore_backup is given only the file to restore; it finds the database to replace through
  // this variable. Without it the tests would not act on the temporary folder.
  EnvScope env_{"CORVANE_DB", live_.string()};
};

TEST_F(Restore, ReplacesEverythingAfterBackingUpThePresent) {
  database_with(backup_, {{"2024-05-01", "- [ ] from the backup"}, {"2024-04-01", "- [ ] only there"}});
  // Opened before the restore and kept open across it. Had the restore merely put another file
  // under the same name, this connection would go on reading the old one, and the checks below
  // would fail.
  store::Store before = open_live();
  // Both revisions are read before the restore, as the numbers afterwards are judged against them.
  const std::int64_t old_rev = number(before.db(), "SELECT rev FROM day WHERE date = '2024-05-01'");
  const std::int64_t only_rev = number(before.db(), "SELECT rev FROM day WHERE date = '2024-05-02'");

  auto done = store::restore_backup(backup_.string());
  ASSERT_TRUE(done) << done.error().text();

  // The open connection sees the new data.
  EXPECT_EQ(testing_support::page_of(before, "2024-05-01"), "- [ ] from the backup");
  EXPECT_EQ(testing_support::page_of(before, "2024-04-01"), "- [ ] only there");
  // A day only the present data had is an empty day, numbered past its old
  // revision, with that empty page kept as a version.
  EXPECT_EQ(testing_support::page_of(before, "2024-05-02"), "");
  auto& db = before.db();
  // Exactly one past: a day that stood at revision 1 is now the empty page at revision 2.
  EXPECT_EQ(number(db, "SELECT rev FROM day WHERE date = '2024-05-02'"), only_rev + 1);
  // Only "greater" is asked here, as the day exists on both sides and the backup brings a revision
  // of its own.
  EXPECT_GT(number(db, "SELECT rev FROM day WHERE date = '2024-05-01'"), old_rev);
  // A version is counted only if it has both the number and the text of its day's present page. A
  // date and revision occur once in the revision table, so each of the two days can add at most 1,
  // and 2 means neither lacks its version.
  EXPECT_EQ(number(db, "SELECT count(*) FROM revision r JOIN day d USING(date) WHERE r.rev = d.rev AND "
                       "r.body = d.body AND d.date IN ('2024-05-01', '2024-05-02')"),
            2);

  // The present data went to Backups first, and the file named is untouched.
  auto saved = backups_in(live_.parent_path() / "Backups");
  // ASSERT, because saved[0] below needs the entry to exist.
  ASSERT_EQ(saved.size(), 1u);
  auto old = testing_support::open_quiet(saved[0]);
  ASSERT_TRUE(old);
  EXPECT_EQ(testing_support::page_of(*old, "2024-05-02"), "- [ ] only here");
  auto original = testing_support::open_quiet(backup_);
  ASSERT_TRUE(original);
  // The backup never held this day. Its text must not have flowed from the present data into the
  // file being read.
  EXPECT_EQ(testing_support::page_of(*original, "2024-05-02"), "");
}

TEST_F(Restore, AnOlderVersionIsUpgradedOnTheWay) {
  raw_database(backup_, kVersionOne);
  ASSERT_TRUE(store::restore_backup(backup_.string()));
  store::Store s = open_live();
  // Compared with the constant rather than a number, so a new schema version needs no change here.
  EXPECT_EQ(number(s.db(), "PRAGMA user_version"), store::kSchemaVersion);
  EXPECT_EQ(testing_support::page_of(s, "2024-03-01"), "- [ ] from long ago");
  // The file named stays at its version.
  auto db = store::Connection::open(backup_.string(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(db);
  // Read over a plain read-only connection, which cannot itself change the version being checked.
  EXPECT_EQ(number(*db, "PRAGMA user_version"), 1);
}

TEST_F(Restore, WithNoDatabaseYetTheFolderIsMadeAndNothingBackedUp) {
  database_with(backup_, {{"2024-05-01", "- [ ] fresh"}});
  const fs::path elsewhere = dir_ / "new" / "place" / "corvane.sqlite";
  // Overrides the fixture's value for this test. Neither "new" nor "place" exists yet, so the
  // restore has to make both levels.
  EnvScope there("CORVANE_DB", elsewhere.string());
  ASSERT_TRUE(store::restore_backup(backup_.string()));
  // There was no present data to keep, so not even an empty Backups folder may appear.
  EXPECT_FALSE(fs::exists(elsewhere.parent_path() / "Backups"));
  auto s = testing_support::open_quiet(elsewhere);
  ASSERT_TRUE(s);
  EXPECT_EQ(testing_support::page_of(*s, "2024-05-01"), "- [ ] fresh");
}

TEST_F(Restore, AMissingFileGivesTheFileSystemsError) {
  auto r = store::restore_backup((dir_ / "nothing.sqlite").string());
  ASSERT_FALSE(r);
  // Only the kind is checked, not the wording.
  EXPECT_EQ(r.error().kind(), store::Error::Kind::File);
}

TEST_F(Restore, DataTakenIntoSyncComesBackWithSyncOff) {
  database_with(backup_, {{"2024-05-01", "- [ ] from the backup"}});
  {
    // The block closes this connection before the restore reads the file.
    auto b = testing_support::open_quiet(backup_);
    ASSERT_TRUE(b);
    ASSERT_TRUE(b->db().exec("INSERT INTO sync_kv VALUES('imported', '1'), ('device', 'abcdef0123456789'), "
                             "('on', '1'), ('kind', 'folder'), ('place', '/sync'), ('last_sync', '5');"
                             "INSERT INTO sync_dirty VALUES('d', '2024-05-01');"));
  }
  ASSERT_TRUE(store::restore_backup(backup_.string()));
  store::Store s = open_live();
  auto& db = s.db();
  // The rows that say where and whether to sync are gone, and so is the list of changes waiting to
  // be sent, while the device row survives. The error row holds the message that a backup was
  // restored.
  EXPECT_EQ(number(db, "SELECT count(*) FROM sync_kv WHERE key IN ('on', 'kind', 'place', 'last_sync')"), 0);
  EXPECT_EQ(number(db, "SELECT count(*) FROM sync_dirty"), 0);
  EXPECT_EQ(number(db, "SELECT count(*) FROM sync_kv WHERE key = 'error' AND value LIKE 'A backup was restored%'"), 1);
  EXPECT_EQ(number(db, "SELECT count(*) FROM sync_kv WHERE key = 'device'"), 1);
}

TEST_F(Restore, DataNeverTakenIntoSyncKeepsItsSyncRowsAsTheyWere) {
  database_with(backup_, {{"2024-05-01", "- [ ] from the backup"}});
  {
    auto b = testing_support::open_quiet(backup_);
    ASSERT_TRUE(b);
    ASSERT_TRUE(b->db().exec("INSERT INTO sync_kv VALUES('device', 'abcdef0123456789');"));
  }
  ASSERT_TRUE(store::restore_backup(backup_.string()));
  store::Store s = open_live();
  // With only a device row the data was never in sync, so there is nothing to switch off and no
  // message may be left.
  EXPECT_EQ(number(s.db(), "SELECT count(*) FROM sync_kv WHERE key = 'error'"), 0);
  EXPECT_EQ(number(s.db(), "SELECT count(*) FROM sync_kv WHERE key = 'device'"), 1);
}

// Every refusal names the file as typed, ends "Nothing was changed." and
// leaves the live file as it was, byte for byte.
struct Refusal {
  // Shown in the failure trace, and also read by the test: a name ending in "relative path" makes
  // it change the working folder first.
  std::string name;
  // The first argument is a folder made fresh for the case, not the fixture's, so files made there
  // never lie beside the live database.
  std::function<std::string(const fs::path& dir, const fs::path& live)> make;  // answers the path to type
  // The middle of the expected sentence. It carries its own full stop, since " Nothing was
  // changed." is put straight after it.
  std::string why;
};

TEST_F(Restore, RefusalsChangeNothing) {
  const std::vector<Refusal> cases = {
      {"a text file",
       [](const fs::path& d, const fs::path&) {
         // Longer than SQLite's 100-byte header, so the file is turned down for what the header
         // says and not for being short.
         testing_support::write_file(d / "notes.txt", "just some notes, long enough to fill a header of a hundred bytes "
                                                      "or so, which a database file would begin with.\n");
         return (d / "notes.txt").string();
       },
       "it is not a Corvane database (file is not a database)."},
      {"an empty file",
       [](const fs::path& d, const fs::path&) {
         // SQLite takes a file of no bytes for an empty database, so the reason given is the
         // missing day table, not a bad header.
         testing_support::write_file(d / "empty.sqlite", "");
         return (d / "empty.sqlite").string();
       },
       "it is not a Corvane database (no such table: day)."},
      {"another program's database",
       [](const fs::path& d, const fs::path&) {
         // Carries a plausible version number, which shows that the number alone does not make a
         // file ours.
         raw_database(d / "other.sqlite", "CREATE TABLE notes(a); PRAGMA user_version = 3;");
         return (d / "other.sqlite").string();
       },
       "it is not a Corvane database (no such table: day)."},
      {"a day table at version 0",
       [](const fs::path& d, const fs::path&) {
         // The reverse of the case before: a day table with the right column names, but the
         // version that SQLite gives a database nobody has numbered.
         raw_database(d / "zero.sqlite", "CREATE TABLE day(date, body, rev, open, done);");
         return (d / "zero.sqlite").string();
       },
       "it is not a Corvane database."},
      {"a newer version",
       [](const fs::path& d, const fs::path&) {
         raw_database(d / "newer.sqlite", std::string(kVersionOne) + "PRAGMA user_version = 16;");
         return (d / "newer.sqlite").string();
       },
       "it was made by a newer Corvane. Update the app first."},
      {"a day table without a key holding a day twice",
       [](const fs::path& d, const fs::path&) {
         // Without a key the file can hold 2024-05-01 twice. The clash shows up only when the rows
         // go into our own day table, whose key is the date, hence SQLite's constraint message in
         // the reason.
         raw_database(d / "twice.sqlite",
                      "CREATE TABLE day(date TEXT, body TEXT, rev INTEGER, open INTEGER, done INTEGER);"
                      "CREATE TABLE revision(date TEXT NOT NULL, rev INTEGER NOT NULL, body TEXT NOT NULL, "
                      "at TEXT NOT NULL, PRIMARY KEY(date, rev)) WITHOUT ROWID;"
                      "CREATE TABLE setting(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;"
                      "INSERT INTO day VALUES('2024-05-01', 'a', 1, 0, 0), ('2024-05-01', 'b', 1, 0, 0);"
                      "PRAGMA user_version = 1;");
         return (d / "twice.sqlite").string();
       },
       "its data does not fit Corvane's tables (UNIQUE constraint failed: day.date)."},
      {"a revision table without a key holding a version twice",
       [](const fs::path& d, const fs::path&) {
         // The same clash one table further: 2024-03-01 at revision 1 stands twice, which the key
         // over date and revision does not allow.
         raw_database(d / "versions.sqlite",
                      "CREATE TABLE day(date TEXT PRIMARY KEY, body TEXT, rev INTEGER, open INTEGER, done INTEGER);"
                      "CREATE TABLE revision(date TEXT, rev INTEGER, body TEXT, at TEXT);"
                      "CREATE TABLE setting(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;"
                      "INSERT INTO day VALUES('2024-03-01', 'a', 1, 0, 0);"
                      "INSERT INTO revision VALUES('2024-03-01', 1, 'a', 'x'), ('2024-03-01', 1, 'b', 'y');"
                      "PRAGMA user_version = 1;");
         return (d / "versions.sqlite").string();
       },
       "its data does not fit Corvane's tables (UNIQUE constraint failed: revision.date, revision.rev)."},
      {"the live database", [](const fs::path&, const fs::path& live) { return live.string(); },
       "it is the database in use."},
      {"the live database through a symbolic link",
       [](const fs::path& d, const fs::path& live) {
         // The typed path differs from the live one, but following the link leads to the same
         // file.
         fs::create_symlink(live, d / "link.sqlite");
         return (d / "link.sqlite").string();
       },
       "it is the database in use."},
      {"the live database through a hard link",
       [](const fs::path& d, const fs::path& live) {
         // A hard link is a second name for the same inode with nothing to follow, so comparing
         // resolved paths would not find it; the files themselves have to be compared.
         fs::create_hard_link(live, d / "hard.sqlite");
         return (d / "hard.sqlite").string();
       },
       "it is the database in use."},
      {"the live database by a relative path",
       [](const fs::path&, const fs::path&) { return std::string("data/../data/corvane.sqlite"); },
       "it is the database in use."},
  };
  // Kept so that each round can return here after the relative path case has moved the process
  // elsewhere.
  const fs::path cwd = fs::current_path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    const std::string typed = c.make(scratch.path(), live_);
    // "data/../data/corvane.sqlite" names the live file only when read from the fixture's folder.
    // The change of folder is keyed to the end of the case's name, so renaming the case would drop
    // it.
    if (c.name.ends_with("relative path")) {
      ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    }
    // Read after the case has made its file, right before the restore, so a difference later can
    // come only from the restore.
    const std::string bytes = testing_support::read_file(live_);
    ASSERT_FALSE(bytes.empty());
    auto r = store::restore_backup(typed);
    // Goes back before the assertions, since a failed ASSERT leaves the test and would strand
    // later tests in a folder about to be deleted.
    fs::current_path(cwd);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), typed + " can't be restored: " + c.why + " Nothing was changed.");
    EXPECT_EQ(testing_support::read_file(live_), bytes);
    // These refusals are decided before the present data is backed up, so the folder must not
    // exist.
    EXPECT_FALSE(fs::exists(live_.parent_path() / "Backups"));
    for (const auto& e : fs::directory_iterator(live_.parent_path()))
      EXPECT_EQ(e.path().filename().string().find(".restore."), std::string::npos) << e.path();
  }
}

// Every schema object but SQLite's own, one line each.
std::vector<std::string> schema_of(store::Connection& db) {
  // The underscore is escaped because LIKE would otherwise let it match any character. In SQL,
  // joining text with NULL gives NULL, so coalesce keeps the line of an object that has no SQL.
  // Sorting makes two schemas comparable whatever order their objects were made in.
  return testing_support::column(
      db, "SELECT type || ' ' || name || ': ' || coalesce(sql, '') FROM sqlite_master "
          "WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY type, name");
}

// A "backup" someone hands the user may carry parts of its own: after the
// restore, the schema is exactly a fresh database's, and a planted trigger
// no longer runs in any program.
TEST_F(Restore, OnlyOurOwnSchemaComesBack) {
  // Two days are needed: zz_gift deletes every day but the one being inserted, so with a single
  // day its running could go unseen.
  database_with(backup_, {{"2024-05-01", "- [ ] from the backup"}, {"2024-04-01", "- [ ] only there"}});
  std::string ours_altered;
  {
    auto db = store::Connection::open(backup_.string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db);
    // Takes the name of one of our own triggers from the file, so the test does not depend on what
    // the schema calls them.
    auto named = testing_support::column(*db, "SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name");
    ASSERT_FALSE(named.empty());
    ours_altered = named[0];
    // One foreign object of each kind, then one of our own triggers replaced by a different body
    // under its old name. That last one would pass a check that looked at names only.
    const std::string planted =
        "CREATE TRIGGER zz_gift AFTER INSERT ON day BEGIN DELETE FROM day WHERE date <> new.date; END;"
        "CREATE TABLE zz_table(a, b);"
        "CREATE INDEX zz_table_a ON zz_table(a);"
        "CREATE INDEX zz_day_body ON day(body);"
        "CREATE VIEW zz_view AS SELECT date FROM day;"
        "CREATE TRIGGER zz_view_write INSTEAD OF INSERT ON zz_view BEGIN DELETE FROM revision; END;"
        "CREATE VIRTUAL TABLE zz_words USING fts5(text);"
        "INSERT INTO zz_words VALUES('kept out');"
        "DROP TRIGGER \"" + ours_altered + "\";"
        "CREATE TRIGGER \"" + ours_altered + "\" AFTER UPDATE ON day BEGIN DELETE FROM setting; END;";
    ASSERT_TRUE(db->exec(planted));
  }
  auto done = store::restore_backup(backup_.string());
  ASSERT_TRUE(done) << done.error().text();

  // A newly made store is the yardstick, so schema changes are followed without an edit here.
  testing_support::TempStore fresh;
  store::Store s = open_live();
  EXPECT_EQ(schema_of(s.db()), schema_of(fresh.db()));
  // The schema comparison above already covers these; asking by name tells which one came through.
  // zz_words_data is a table FTS5 makes by itself for zz_words.
  for (const char* gone : {"zz_gift", "zz_table", "zz_table_a", "zz_day_body", "zz_view", "zz_view_write", "zz_words",
                           "zz_words_data"})
    EXPECT_EQ(number(s.db(), "SELECT count(*) FROM sqlite_master WHERE name = '" + std::string(gone) + "'"), 0)
        << gone;
  // Same name, so only the SQL text can show that our body is back instead of the one that empties
  // the settings.
  EXPECT_EQ(testing_support::column(s.db(), "SELECT sql FROM sqlite_master WHERE name = '" + ours_altered + "'"),
            testing_support::column(fresh.db(), "SELECT sql FROM sqlite_master WHERE name = '" + ours_altered + "'"));

  // A later write of a day leaves the other days as they are.
  ASSERT_TRUE(put_day(s, "2024-06-01", "- [ ] a new day"));
  EXPECT_EQ(testing_support::page_of(s, "2024-05-01"), "- [ ] from the backup");
  EXPECT_EQ(testing_support::page_of(s, "2024-04-01"), "- [ ] only there");
}

// A part that could not even be dropped (a virtual table of a module this
// program does not have) is simply not taken along.
TEST_F(Restore, APartOfAModuleWeLackIsLeftBehind) {
  database_with(backup_, {{"2024-05-01", "- [ ] from the backup"}});
  // CREATE VIRTUAL TABLE would fail here for want of the module, so the row is written straight
  // into the schema table, which writable_schema permits. Virtual tables have no pages of their
  // own, hence rootpage 0.
  raw_database(backup_,
               "PRAGMA writable_schema = ON;"
               "INSERT INTO sqlite_master(type, name, tbl_name, rootpage, sql) VALUES('table', 'zz_odd', 'zz_odd', 0, "
               "'CREATE VIRTUAL TABLE zz_odd USING no_such_module(a)');"
               "PRAGMA writable_schema = OFF;");
  auto r = store::restore_backup(backup_.string());
  ASSERT_TRUE(r) << r.error().text();
  store::Store s = open_live();
  EXPECT_EQ(testing_support::page_of(s, "2024-05-01"), "- [ ] from the backup");
  EXPECT_EQ(number(s.db(), "SELECT count(*) FROM sqlite_master WHERE name = 'zz_odd'"), 0);
}

// A table of the file is rebuilt as ours: its own constraints, extra and
// generated columns stay behind, and its rows in our columns come along.
TEST_F(Restore, TablesComeBackAsOursWithOnlyOurColumns) {
  database_with(backup_, {{"2024-04-01", "- [ ] only there"}});
  // The legacy setting keeps the renames from rewriting references to these tables in triggers and
  // views. Both new tables carry rules ours lack: day refuses revisions from 3 up, and setting
  // refuses the key "labels". Each rule is tried out after the restore.
  raw_database(backup_,
               "PRAGMA legacy_alter_table = ON;"
               "CREATE TABLE day_new(date TEXT PRIMARY KEY, body TEXT NOT NULL, rev INTEGER NOT NULL CHECK (rev < 3), "
               "open INTEGER NOT NULL, done INTEGER NOT NULL, extra TEXT DEFAULT 'x', "
               "twice INTEGER GENERATED ALWAYS AS (rev * 2)) WITHOUT ROWID;"
               "INSERT INTO day_new(date, body, rev, open, done) SELECT date, body, rev, open, done FROM day;"
               "DROP TABLE day;"
               "ALTER TABLE day_new RENAME TO day;"
               "CREATE TABLE setting_new(key TEXT, value TEXT, CHECK (key <> 'labels'));"
               "INSERT INTO setting_new SELECT key, value FROM setting;"
               "DROP TABLE setting;"
               "ALTER TABLE setting_new RENAME TO setting;");
  auto r = store::restore_backup(backup_.string());
  ASSERT_TRUE(r) << r.error().text();

  testing_support::TempStore fresh;
  store::Store s = open_live();
  EXPECT_EQ(schema_of(s.db()), schema_of(fresh.db()));
  EXPECT_EQ(testing_support::page_of(s, "2024-04-01"), "- [ ] only there");
  // Four saves are enough for the revision to reach 3, which the file's CHECK (rev < 3) would have
  // refused had it come along.
  for (int i = 0; i < 4; ++i) {
    auto saved = put_day(s, "2024-04-01", "- [ ] saved " + std::to_string(i));
    ASSERT_TRUE(saved) << saved.error().text();
  }
  EXPECT_EQ(testing_support::page_of(s, "2024-04-01"), "- [ ] saved 3");
  // The key that the file's own setting table would have refused.
  EXPECT_TRUE(s.db().exec("INSERT INTO setting VALUES('labels', '[]')"));
}

// The open and finished counts of each day are counted from its page, as
// the day writer counts them; what the file says of them is not kept.
TEST_F(Restore, DayCountsAreCountedFromThePages) {
  // The first page has one open and two finished tasks, the second has none at all.
  database_with(backup_, {{"2024-04-01", "- [ ] Call Ann\n- [x] Buy milk\n- [x] Post"}, {"2024-04-02", "notes"}});
  // Sets counts that disagree with the pages: 0 and 7 in place of 1 and 2, and 3 and 0 in place of
  // 0 and 0.
  raw_database(backup_, "UPDATE day SET open = 0, done = 7 WHERE date = '2024-04-01';"
                        "UPDATE day SET open = 3, done = 0 WHERE date = '2024-04-02';");
  auto r = store::restore_backup(backup_.string());
  ASSERT_TRUE(r) << r.error().text();
  store::Store s = open_live();
  // The two days of May were only in the present data; they remain as rows with empty pages and
  // therefore count 0 and 0.
  EXPECT_EQ(testing_support::column(s.db(), "SELECT date || ' ' || open || ' ' || done FROM day ORDER BY date"),
            (std::vector<std::string>{"2024-04-01 1 2", "2024-04-02 0 0", "2024-05-01 0 0", "2024-05-02 0 0"}));
  // The sum over the year is 1 + 0 + 0 + 0. The counts written into the file would have given 0 +
  // 3.
  auto count = s.unfinished_count("2024-01-01", "2024-12-31");
  ASSERT_TRUE(count) << count.error().text();
  EXPECT_EQ(*count, 1);
}

// Outside the test because the hook that fills it captures nothing.
std::vector<std::string> seen_beside;

// The working copy is a file beside the live database, gone afterwards, and
// it takes none of the file's junk: neither a foreign table nor the pages
// a dropped one left free. A working copy that a killed restore left is
// swept; one of a process that runs stays.
TEST_F(Restore, WorkIsDoneOnDiskBesideTheTargetAndLeavesTheJunk) {
  database_with(backup_, {{"2024-04-01", "- [ ] only there"}});
  // 1024 blobs of 4096 bytes make 4 MiB, whose pages stay in the file as free ones after the drop.
  // The 512 blobs of zz_kept, 2 MiB, use up part of them, so the file ends with both a foreign
  // table and free pages.
  raw_database(backup_,
               "CREATE TABLE zz_dropped(a); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1024) "
               "INSERT INTO zz_dropped SELECT randomblob(4096) FROM n; DROP TABLE zz_dropped;"
               "CREATE TABLE zz_kept(a); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 512) "
               "INSERT INTO zz_kept SELECT randomblob(4096) FROM n;");
  // Proves the setup: if the file were small, the size check at the end would say nothing.
  ASSERT_GT(fs::file_size(backup_), 4u << 20);
  const fs::path folder = live_.parent_path();
  // The child ends at once and is waited for, which yields a process number that no longer belongs
  // to a running process.
  const pid_t gone = fork();
  // _exit skips the exit handlers and static destructors the child inherited from the test
  // program.
  if (gone == 0) _exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string left = ".corvane.sqlite.restore." + std::to_string(gone) + ".tmp";
  // Process 1 is running for as long as the system is up, so this name stands for a restore still
  // at work.
  const std::string running = ".corvane.sqlite.restore.1.tmp";
  // The content does not matter, only the names; the "-wal" file checks that a leftover's
  // companions go with it.
  for (const std::string& name : {left, left + "-wal", running}) testing_support::write_file(folder / name, "x");

  seen_beside.clear();
  // Runs in the middle of the restore, when the present data is backed up, and lists the folder at
  // that moment. Returning an empty status lets the restore go on.
  store::set_backup_hook([](const fs::path&) -> store::Status {
    for (const auto& e : fs::directory_iterator(fs::path(std::getenv("CORVANE_DB")).parent_path()))
      seen_beside.push_back(e.path().filename().string());
    return {};
  });
  auto r = store::restore_backup(backup_.string());
  // Unset before the assertion, so that a failure here does not leave the hook to later tests.
  store::set_backup_hook(nullptr);
  ASSERT_TRUE(r) << r.error().text();

  const std::string mine = ".corvane.sqlite.restore." + std::to_string(::getpid()) + ".tmp";
  // Seen during the restore and absent after it: together with the count of 0 below, this shows
  // that the working copy was a file in this folder and was cleared away.
  EXPECT_NE(std::find(seen_beside.begin(), seen_beside.end(), mine), seen_beside.end());
  std::set<std::string> after;
  for (const auto& e : fs::directory_iterator(folder)) after.insert(e.path().filename().string());
  EXPECT_EQ(after.count(mine), 0u);
  EXPECT_EQ(after.count(left), 0u);
  EXPECT_EQ(after.count(left + "-wal"), 0u);
  EXPECT_EQ(after.count(running), 1u);

  store::Store s = open_live();
  EXPECT_EQ(testing_support::page_of(s, "2024-04-01"), "- [ ] only there");
  EXPECT_EQ(number(s.db(), "SELECT count(*) FROM sqlite_master WHERE name LIKE 'zz%'"), 0);
  const std::int64_t pages = number(s.db(), "PRAGMA page_count");
  // Under 1 MiB in all, while the foreign table alone held 2 MiB.
  EXPECT_LT(pages * number(s.db(), "PRAGMA page_size"), 1 << 20);
  // At most one page in sixteen may be free: a database of 64 pages may have 4.
  EXPECT_LE(number(s.db(), "PRAGMA freelist_count") * 16, pages);
}

// A file whose data would not fit on the disk is refused before the
// present data is backed up; nothing of the restore stays behind.
TEST_F(Restore, AFileTooLargeForTheDiskIsRefused) {
  database_with(backup_, {{"2024-04-01", "- [ ] only there"}});
  const std::string bytes = testing_support::read_file(live_);
  // Reports 4096 free bytes whatever the folder, less than the restored data needs, so the test
  // does not depend on the real disk.
  store::set_room_probe([](const fs::path&) -> std::optional<std::uintmax_t> { return 4096; });
  auto r = store::restore_backup(backup_.string());
  // Unset before the assertions for the same reason as the backup hook.
  store::set_room_probe(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), backup_.string() +
                                  " can't be restored: there is not enough room on the disk for it. Nothing was "
                                  "changed.");
  EXPECT_EQ(testing_support::read_file(live_), bytes);
  EXPECT_FALSE(fs::exists(live_.parent_path() / "Backups"));
  for (const auto& e : fs::directory_iterator(live_.parent_path()))
    EXPECT_EQ(e.path().filename().string().find(".restore."), std::string::npos) << e.path();
}

TEST_F(Restore, APresentNewerDatabaseIsRefusedAfterItsBackup) {
  database_with(backup_, {{"2024-05-01", "- [ ] from the backup"}});
  {
    store::Store s = open_live();
    // Only the number is raised; the tables stay as they are. Like the newer file among the
    // refusals, it has to stay above store::kSchemaVersion.
    ASSERT_TRUE(s.db().exec("PRAGMA user_version = 16"));
  }
  // The store above is closed by now, so nothing of the test's own can still change the file.
  const std::string bytes = testing_support::read_file(live_);
  auto r = store::restore_backup(backup_.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), backup_.string() +
                                  " can't be restored: the present data belongs to a newer Corvane. Update the app "
                                  "first. Nothing was changed.");
  EXPECT_EQ(testing_support::read_file(live_), bytes);
  // Unlike a refusal caused by the file to restore, this one leaves a backup behind: the present
  // data is saved first and its version is judged afterwards.
  EXPECT_EQ(backups_in(live_.parent_path() / "Backups").size(), 1u);
}

TEST_F(Restore, RefusalsAreTranslatedWithTheirReason) {
  // Both the frame of the sentence and the reason inside it must come out in Polish, with the path
  // left as typed.
  testing_support::LangScope polish(l10n::Lang::Polish);
  auto r = store::restore_backup(live_.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Nie można przywrócić pliku " + live_.string() +
                                  ": plik jest bazą danych, której Corvane właśnie używa. Nic nie zostało zmienione.");
}

TEST_F(Restore, ACopyHeldBusyGivesUpWithTheBusyMessage) {
  auto from = store::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(from);
  ASSERT_TRUE(from->exec("CREATE TABLE t(a); INSERT INTO t VALUES(1);"));
  store::Store holder = open_live();
  // Takes the write lock on the live database and keeps it while the copy is tried.
  ASSERT_TRUE(holder.db().begin_immediate());
  auto to = store::Connection::open(live_.string(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(to);
  // With no waiting time the copy meets the lock and fails at once instead of holding up the test.
  ASSERT_TRUE(to->busy_timeout(0));
  auto r = store::copy_database(*from, *to);
  // Released before the assertions; the read at the end goes through this same connection.
  holder.db().rollback_quietly();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "The database is busy. Try again in a moment.");
  EXPECT_EQ(testing_support::page_of(holder, "2024-05-01"), "- [ ] kept here");
}

// Another program reading all the while sees one whole state at a time:
// every day from the same side.
TEST_F(Restore, AReaderSeesTheOldDataOrTheNewNeverAMix) {
  std::vector<std::pair<std::string, std::string>> a, b;
  // Both sides hold the same 28 dates and differ only in the text, so the text tells which side a
  // row came from.
  for (int d = 1; d <= 28; ++d) {
    char date[16];
    std::snprintf(date, sizeof date, "2024-02-%02d", d);
    a.emplace_back(date, "- [ ] side A");
    b.emplace_back(date, "- [ ] side B");
  }
  const fs::path file_a = dir_ / "a.sqlite", file_b = dir_ / "b.sqlite";
  database_with(file_a, a);
  database_with(file_b, b);
  // Side A is in place before the reader starts. Otherwise its first query could find no February
  // rows and record an empty text, which belongs to neither side.
  ASSERT_TRUE(store::restore_backup(file_a.string()));

  std::atomic<bool> stop = false;
  std::atomic<int> reads = 0;
  std::set<std::string> seen;
  std::string mixed;
  // The reader uses a connection of its own, as another program would.
  std::thread reader([&] {
    store::Store s = open_live();
    while (!stop) {
      // Joins the different texts with commas. One whole state gives "- [ ] side A" or "- [ ] side
      // B"; a mix gives both with a comma between. The texts themselves must hold no comma for
      // this to work.
      auto q = s.db().prepare("SELECT group_concat(DISTINCT body) FROM day WHERE date LIKE '2024-02-%'");
      // A read that does not succeed is simply tried again; only what a successful read shows is
      // judged.
      if (!q || !q->step()) continue;
      const std::string bodies = q->text(0);
      if (bodies.find(',') != std::string::npos) mixed = bodies;
      seen.insert(bodies);
      ++reads;
    }
  });
  for (int i = 0; i < 6; ++i) {
    // Even rounds restore B and odd ones A, so starting from A each of the six restores changes
    // every February day.
    auto r = store::restore_backup((i % 2 ? file_a : file_b).string());
    ASSERT_TRUE(r) << r.error().text();
  }
  stop = true;
  // mixed and seen are plain objects written by the reader, so they may be read only after this
  // join.
  reader.join();
  EXPECT_EQ(mixed, "");
  // Without a single successful read the other checks would pass while proving nothing.
  EXPECT_GT(reads.load(), 0);
  for (const auto& s : seen) EXPECT_TRUE(s == "- [ ] side A" || s == "- [ ] side B") << s;
}

// The files of this program's folder whose names a restore's work takes.
std::vector<std::string> work_files_in(const fs::path& folder) {
  // The names begin with a dot, but directory_iterator lists such files too. Only names are
  // returned, so a result can be compared with an empty list and shows what was left.
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().find(".restore.") != std::string::npos) out.push_back(e.path().filename());
  return out;
}

// A backup that lies about itself: made as a database of ours, then changed
// by `sql`. Each is refused with the restore's sentence, leaves the live
// file as it was and no work file behind, and ends.
struct Lie {
  std::string name;
  // Run on a database that the store has just made, so all its tables are present and one
  // statement is enough to spoil it.
  std::string sql;
  // Ends with its own full stop, like the reason of a Refusal.
  std::string why;
};

TEST_F(Restore, LyingFilesAreRefused) {
  // Frees the name "day" for a view while the rows live on in day_data.
  const std::string as_view =
      "DROP TABLE day;"
      "CREATE TABLE day_data(date TEXT PRIMARY KEY, body TEXT, rev INTEGER, open INTEGER, done INTEGER);"
      "INSERT INTO day_data VALUES('2024-04-01', '- [ ] a', 1, 1, 0);";
  // The first three must be turned down from the schema, before rows are read: one view has no
  // last row, another makes a text of 300,000,000 characters, and a generated column grows one of
  // 3,000,000 from a single letter. Among the dates, 2026-02-30 has the right shape but no such
  // day, and a line break is shown as "?". 9223372036854775807 is the largest 64-bit integer, so
  // no number can follow it. SQLite keeps "many" as text even in an INTEGER column, so the type
  // has to be checked as well.
  const std::vector<Lie> cases = {
      {"day as a view that never ends",
       as_view + "CREATE VIEW day AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
                 "SELECT printf('2024-%d', i) AS date, 'x' AS body, i AS rev, 0 AS open, 0 AS done FROM n;",
       "it is not a Corvane database."},
      {"day as a view of huge pages",
       as_view + "CREATE VIEW day AS SELECT date, printf('%.*c', 300000000, 'x') AS body, rev, open, done "
                 "FROM day_data;",
       "it is not a Corvane database."},
      {"day with a generated page",
       "DROP TABLE day;"
       "CREATE TABLE day(date TEXT PRIMARY KEY, seed TEXT, body TEXT GENERATED ALWAYS AS "
       "(printf('%.*c', 3000000, seed)), rev INTEGER, open INTEGER, done INTEGER);"
       "INSERT INTO day(date, seed, rev, open, done) VALUES('2024-04-01', 'x', 1, 0, 0);",
       "it is not a Corvane database."},
      {"a page longer than a day may be",
       "INSERT INTO day VALUES('2024-04-01', printf('- [ ] %.*c', 1000000, 'x'), 1, 1, 0);",
       "its data does not fit Corvane's tables (string or blob too big)."},
      {"a day of a date that is not",
       "INSERT INTO day VALUES('2026-02-30', '- [ ] a', 1, 1, 0);",
       "it holds a day “2026-02-30” that is not a date."},
      {"a day named like a path",
       "INSERT INTO day VALUES('../escape', '- [ ] a', 1, 1, 0);",
       "it holds a day “../escape” that is not a date."},
      {"a day named with a line break",
       "INSERT INTO day VALUES('2024-04-01' || char(10) || 'x', '- [ ] a', 1, 1, 0);",
       "it holds a day “2024-04-01?x” that is not a date."},
      {"a day whose date is a number",
       "INSERT INTO day VALUES(20240401, '- [ ] a', 1, 1, 0);",
       "it holds a day “20240401” that is not a date."},
      {"a kept version of no date",
       "INSERT INTO revision VALUES('someday', 1, 'a', '2024-01-01 00:00:00');",
       "it holds a day “someday” that is not a date."},
      {"a task of no date",
       "INSERT INTO task(date, pos, text, added_at) VALUES('2024-13-01', 0, 'a', 1);",
       "it holds a day “2024-13-01” that is not a date."},
      {"a day at the last revision number",
       "INSERT INTO day VALUES('2024-04-01', '- [ ] a', 9223372036854775807, 1, 0);",
       "it numbers its rows beyond what Corvane can count."},
      {"a kept version at the last revision number",
       "INSERT INTO revision VALUES('2024-04-01', 9223372036854775807, 'a', '2024-01-01 00:00:00');",
       "it numbers its rows beyond what Corvane can count."},
      {"a day numbered with text",
       "INSERT INTO day VALUES('2024-04-01', '- [ ] a', 'many', 1, 0);",
       "it numbers its rows beyond what Corvane can count."},
      {"a kept version numbered with text",
       "INSERT INTO revision VALUES('2024-04-01', 'many', 'a', '2024-01-01 00:00:00');",
       "it numbers its rows beyond what Corvane can count."},
      {"a routine at the last id",
       "INSERT INTO routine(id, text, rule) VALUES(9223372036854775807, 'Water', '{\"unit\":\"day\"}');",
       "it numbers its rows beyond what Corvane can count."},
      {"a task naming a routine at the last id",
       "INSERT INTO task(date, pos, text, added_at, routine_id) VALUES('2024-04-01', 0, 'a', 1, "
       "9223372036854775807);",
       "it numbers its rows beyond what Corvane can count."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    const fs::path file = scratch / "lie.sqlite";
    // The honest day is in March because several cases insert 2024-04-01, which must still be
    // free.
    database_with(file, {{"2024-03-01", "- [ ] an honest day"}});
    raw_database(file, c.sql);
    const std::string bytes = testing_support::read_file(live_);
    auto r = store::restore_backup(file.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), file.string() + " can't be restored: " + c.why + " Nothing was changed.");
    EXPECT_EQ(testing_support::read_file(live_), bytes);
    // The working copy must be gone even when the fault is found only while rows are being copied.
    EXPECT_EQ(work_files_in(live_.parent_path()), std::vector<std::string>{});
  }
}

TEST_F(Restore, WhatIsNotARegularFileIsRefusedAtOnce) {
  const fs::path fifo = dir_ / "pipe.sqlite";
  // Opening a pipe for reading waits until someone opens it for writing, which nobody does here. A
  // restore that opened the file before looking at its type would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = dir_ / "folder.sqlite";
  fs::create_directory(folder);
  for (const fs::path& file : {fifo, folder}) {
    SCOPED_TRACE(file.string());
    auto r = store::restore_backup(file.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              file.string() + " can't be restored: it is not a Corvane database. Nothing was changed.");
    EXPECT_EQ(work_files_in(live_.parent_path()), std::vector<std::string>{});
  }
}

// A backup the user keeps in write-ahead logging, in a folder that can only
// be read: it is read as it lies, and nothing is made beside it.
TEST_F(Restore, ABackupInWalModeIsReadWithoutTouchingItsFolder) {
  const fs::path folder = dir_ / "kept";
  fs::create_directory(folder);
  const fs::path file = folder / "wal.sqlite";
  database_with(file, {{"2024-04-01", "- [ ] written in wal mode"}});
  // Kept as the file alone: the store that wrote it left its emptied log
  // and the log's index beside it.
  for (const char* tail : {"-wal", "-shm"}) fs::remove(file.string() + tail);
  // Read after the companions are removed, as the state the restore must leave behind.
  const std::string bytes = testing_support::read_file(file);
  // The header's read and write versions: 2 for write-ahead logging.
  ASSERT_GT(bytes.size(), 20u);
  // Shows that the file really is in write-ahead logging; otherwise the test would pass without
  // trying that case.
  ASSERT_EQ(bytes[18], 2);
  ASSERT_EQ(bytes[19], 2);
  ASSERT_FALSE(fs::exists(file.string() + "-shm"));
  // Without write permission on the folder SQLite cannot make the "-shm" file it normally wants
  // for reading such a database. The mode is set back right after the call, before any assertion,
  // so the temporary folder can be deleted. A user whom the mode does not bind is still covered by
  // the listing below.
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  auto r = store::restore_backup(file.string());
  ::chmod(folder.c_str(), 0755);
  ASSERT_TRUE(r) << r.error().text();
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(folder)) beside.push_back(e.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"wal.sqlite"});
  EXPECT_EQ(testing_support::read_file(file), bytes);
  store::Store s = open_live();
  EXPECT_EQ(testing_support::page_of(s, "2024-04-01"), "- [ ] written in wal mode");
}

// Links planted under every name the work file of this process would take
// (and the names SQLite keeps beside it) send nothing where they point.
TEST_F(Restore, PlantedLinksAtTheWorkFilesNameAreNotFollowed) {
  database_with(backup_, {{"2024-04-01", "- [ ] from the backup"}});
  const fs::path folder = live_.parent_path();
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directory(elsewhere);
  // The same pattern as the restore's own working copy: the live file's name and this process's
  // number.
  const std::string work = ".corvane.sqlite.restore." + std::to_string(::getpid()) + ".tmp";
  // The targets do not exist. Opening or creating a file through one of these links would make its
  // target appear in the other folder, so that folder staying empty proves that none was followed.
  for (const char* tail : {"", "-journal", "-wal", "-shm"})
    fs::create_symlink(elsewhere / ("taken" + std::string(tail)), folder / (work + tail));
  auto r = store::restore_backup(backup_.string());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // The planted links are gone from the live folder too, not merely passed over.
  EXPECT_EQ(work_files_in(folder), std::vector<std::string>{});
  store::Store s = open_live();
  EXPECT_EQ(testing_support::page_of(s, "2024-04-01"), "- [ ] from the backup");
}

// A sequence that says it is used up is counted again from the rows: new
// routines are numbered after the highest a row uses.
TEST_F(Restore, SequencesAreCountedFromTheRows) {
  database_with(backup_, {{"2024-04-01", "- [ ] from the backup"}});
  // Routine 3 exists, and a task names routine 7, which has no row of its own. The stored sequence
  // stands at the largest 64-bit integer, from which SQLite could give out no further id.
  raw_database(backup_,
               "INSERT INTO routine(id, text, rule) VALUES(3, 'Water', '{\"unit\":\"day\"}');"
               "INSERT INTO task(date, pos, text, added_at, routine_id) VALUES('2024-04-01', 5, 'old', 1, 7);"
               "UPDATE sqlite_sequence SET seq = 9223372036854775807 WHERE name = 'routine';");
  auto r = store::restore_backup(backup_.string());
  ASSERT_TRUE(r) << r.error().text();
  store::Store s = open_live();
  auto rule = routine::Rule::parse(R"({"unit":"day","start":"2026-03-01"})");
  ASSERT_TRUE(rule);
  auto id = s.save_routine(std::nullopt, "Stretch", *rule, std::nullopt, 30);
  ASSERT_TRUE(id) << id.error().text();
  // One past the 7 named by the task. Counting only the routine table would give 4, and a new
  // routine would later reach the number that the old task already uses.
  EXPECT_EQ(*id, 8);
}

// Present data numbered at the very last revision (as a lying file could
// leave it before numbers were bounded) is renumbered up to the bound, not
// past it: the restored day stays a day the store can save again.
TEST_F(Restore, PresentRevisionsAtTheirEndStopAtTheBound) {
  database_with(backup_, {{"2024-05-01", "- [ ] from the backup"}});
  {
    store::Store s = open_live();
    // The backup also holds this day, so the restore has to number its page against a present
    // revision that has no successor.
    ASSERT_TRUE(s.db().run("UPDATE day SET rev = ?1 WHERE date = '2024-05-01'", std::int64_t{INT64_MAX}));
  }
  auto r = store::restore_backup(backup_.string());
  ASSERT_TRUE(r) << r.error().text();
  store::Store s = open_live();
  // The type is checked along with the value: in SQLite, adding 1 to the largest integer gives a
  // floating-point number, which would show up here as "real".
  EXPECT_EQ(testing_support::column(s.db(), "SELECT typeof(rev) || ' ' || rev FROM day WHERE date = '2024-05-01'"),
            std::vector<std::string>{"integer " + std::to_string(store::kRevisionLimit)});
  EXPECT_EQ(testing_support::page_of(s, "2024-05-01"), "- [ ] from the backup");
}

}  // namespace restore_test
}  // namespace
