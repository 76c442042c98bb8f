/*
 * Checks how a store is opened: where its path comes from, what is made on disk, how failures are
 * worded and how SQLite's write-ahead log behaves. The path comes either from the environment,
 * through `open_default_store`, or from the test itself, through `open_store`, `open_quiet` or a
 * `TempStore`. Environment variables, the working folder and the language belong to the whole
 * process, so the tests change them through scope objects that must outlive the calls they are
 * meant for. Closing a store matters too: where a test reads the files afterwards, an inner block
 * or a loop body ends the store's life first.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/store/day.h"
#include "core/store/store.h"
#include "core/testing/days.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::EnvScope;
using testing_support::TempDir;
using testing_support::TempStore;

// Runs the test body in another working folder.
class CwdScope {
 public:
  // The old folder is read in the initialiser, before the body changes it, so the destructor has
  // the right one to go back to.
  explicit CwdScope(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~CwdScope() { fs::current_path(old_); }

 private:
  fs::path old_;
};

using Env = std::optional<std::string>;

TEST(DefaultPath, FollowsTheEnvironment) {
  const std::string group = CORVANE_GROUP;
  // An unset variable (`nullopt`) and one set to empty text are different inputs: with the same
  // data and home folders, an unset CORVANE_DB falls through to them, while an empty one is
  // refused.
  struct Case {
    Env db, data, home;
    std::optional<std::string> path;  // nullopt: refused
  };
  // An empty XDG_DATA_HOME counts as unset, so the fifth case gives the fourth's path. CORVANE_DB
  // may be relative, but HOME may not: "home" is refused.
  const Case cases[] = {
      {"/x/y.sqlite", "/data", "/home/u", "/x/y.sqlite"},
      {"relative.sqlite", std::nullopt, std::nullopt, "relative.sqlite"},
      {std::nullopt, "/data", "/home/u", "/data/" + group + "/corvane.sqlite"},
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.local/share/" + group + "/corvane.sqlite"},
      {std::nullopt, "", "/home/u", "/home/u/.local/share/" + group + "/corvane.sqlite"},
      // A relative data folder is ignored, as XDG asks.
      {std::nullopt, "data", "/home/u", "/home/u/.local/share/" + group + "/corvane.sqlite"},
      // Never a path relative to the working folder:
      {"", "/data", "/home/u", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, "", std::nullopt},
      {std::nullopt, "data", "home", std::nullopt},
  };
  for (const auto& c : cases) {
    EnvScope db("CORVANE_DB", c.db), data("XDG_DATA_HOME", c.data), home("HOME", c.home);
    auto p = store::default_path();
    std::string label = c.db.value_or("(unset)") + " " + c.data.value_or("(unset)") + " " + c.home.value_or("(unset)");
    if (c.path) {
      ASSERT_TRUE(p.ok()) << label;
      EXPECT_EQ(p->string(), *c.path) << label;
    } else {
      ASSERT_FALSE(p.ok()) << label;
      EXPECT_EQ(p.error().kind(), store::Error::Kind::Message);
      EXPECT_NE(p.error().text().find("CORVANE_DB"), std::string::npos) << p.error().text();
      // Opening must fail as the path did; the three variables still hold the case's values here.
      EXPECT_FALSE(testing_support::open_default_store().ok());
    }
  }
}

TEST(Open, MakesMissingFoldersAndStaysQuietUnderCorvaneDb) {
  TempDir dir;
  fs::path path = dir / "a" / "b" / "corvane.sqlite";
  EnvScope db("CORVANE_DB", path.string());
  auto s = testing_support::open_default_store();
  ASSERT_TRUE(s.ok()) << s.error().text();
  EXPECT_TRUE(fs::exists(path));
  EXPECT_FALSE(s->notify());
  // A file just made is already at the current schema version.
  EXPECT_EQ(*store::user_version(s->db()), store::kSchemaVersion);
}

TEST(Open, PostsWhenCorvaneDbIsUnset) {
  TempDir dir;
  EnvScope db("CORVANE_DB", std::nullopt);
  // The path is given outright, so what `notify` answers here follows from the unset variable and
  // not from where the file lies.
  auto s = testing_support::open_store(dir / "corvane.sqlite");
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(s->notify());
}

TEST(Open, DefaultPathUnderXdgDataHome) {
  TempDir dir;
  // The temporary folder's path stands in for the data folder; HOME is left alone because
  // XDG_DATA_HOME comes before it.
  EnvScope db("CORVANE_DB", std::nullopt), data("XDG_DATA_HOME", dir.path().string());
  auto s = testing_support::open_default_store();
  ASSERT_TRUE(s.ok()) << s.error().text();
  EXPECT_TRUE(fs::exists(dir / CORVANE_GROUP / "corvane.sqlite"));
  EXPECT_TRUE(s->notify());
}

TEST(Open, NamesSqliteWouldReadSpeciallyAreFileNames) {
  TempDir dir;
  // Declared after `dir`, so it is destroyed first and the process has left the folder before that
  // goes away.
  CwdScope cwd(dir.path());
  // A bare name opens in the working folder and makes no folder.
  for (std::string name : {"bare.sqlite", "file:odd.sqlite?mode=memory", ":memory:"}) {
    {
      // The inner block closes this store before the file is looked at. A database held in memory
      // would end here, and its row with it.
      auto s = testing_support::open_quiet(name);
      ASSERT_TRUE(s.ok()) << name << ": " << s.error().text();
      ASSERT_TRUE(s->write([&] { return s->db().run("INSERT INTO setting VALUES('k', 'v')"); }).ok());
    }
    ASSERT_TRUE(fs::is_regular_file(dir / name)) << name;
    auto again = testing_support::open_quiet(name);
    ASSERT_TRUE(again.ok());
    // The row is read back through a second opening, which shows that the name led to the same
    // file both times.
    EXPECT_EQ(again->db().query_int("SELECT count(*) FROM setting")->value_or(0), 1) << name;
  }
}

TEST(Open, EmptyPathIsRefused) {
  // SQLite itself takes an empty name as a request for a temporary database, so the refusal has to
  // come before it.
  auto s = testing_support::open_store("");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().kind(), store::Error::Kind::Message);
}

TEST(Open, FailuresSayWhatWentWrong) {
  TempDir dir;
  // A plain file stands where the first case needs a folder, so making the folder fails before
  // SQLite is reached. The other two cases have their parent folder and fail in the database
  // instead.
  testing_support::write_file(dir / "blocker", "a file, not a folder");
  testing_support::write_file(dir / "garbage.sqlite", std::string(4096, 'x'));
  fs::create_directory(dir / "folder.sqlite");
  struct Case {
    fs::path path;
    store::Error::Kind kind;
    const char* starts;
  };
  const Case cases[] = {
      {dir / "blocker" / "corvane.sqlite", store::Error::Kind::File, "File error: "},
      {dir / "garbage.sqlite", store::Error::Kind::Database, "Database error: "},
      {dir / "folder.sqlite", store::Error::Kind::Database, "Database error: "},
  };
  for (const auto& c : cases) {
    auto s = testing_support::open_quiet(c.path);
    ASSERT_FALSE(s.ok()) << c.path;
    EXPECT_EQ(s.error().kind(), c.kind) << c.path;
    // `rfind` from position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the message free.
    EXPECT_EQ(s.error().text().rfind(c.starts, 0), 0u) << s.error().text();
  }
}

// The system's part of a failure speaks the user's language too.
TEST(Open, AFolderThatCannotBeMadeIsSaidInTheUsersLanguage) {
  TempDir dir;
  testing_support::write_file(dir / "blocker", "a file, not a folder");
  // The link points to itself, so following it never ends and the system reports too many levels.
  fs::create_directory_symlink(dir / "loop", dir / "loop");
  struct Case {
    fs::path path;
    l10n::Lang lang;
    const char* text;
  };
  const Case cases[] = {
      {dir / "blocker" / "corvane.sqlite", l10n::Lang::English, "File error: Not a directory"},
      {dir / "blocker" / "corvane.sqlite", l10n::Lang::Polish,
       "B\u0142\u0105d pliku: w \u015Bcie\u017Cce jest plik tam, gdzie powinien by\u0107 folder"},
      {dir / "blocker" / "corvane.sqlite", l10n::Lang::German,
       "Dateifehler: im Pfad liegt eine Datei, wo ein Ordner sein sollte"},
      {dir / "loop" / "corvane.sqlite", l10n::Lang::Polish,
       "B\u0142\u0105d pliku: za du\u017Co poziom\u00F3w dowi\u0105za\u0144 symbolicznych"},
      {dir / "loop" / "corvane.sqlite", l10n::Lang::German, "Dateifehler: zu viele Ebenen symbolischer Verkn\u00FCpfungen"},
  };
  for (const auto& c : cases) {
    auto s = testing_support::open_quiet(c.path);
    ASSERT_FALSE(s.ok()) << c.path;
    // The language is set only after the opening has failed: the error is put into words when
    // `text()` is called, not when it arises.
    testing_support::LangScope lang(c.lang);
    EXPECT_EQ(s.error().text(), c.text) << c.path;
  }
}

TEST(Open, TwoStoresOnOneFileSeeEachOthersCommits) {
  TempStore a;
  auto b = a.open_again();
  ASSERT_TRUE(b.ok());
  ASSERT_TRUE(a->write([&] { return a.db().run("INSERT INTO setting VALUES('k', 'one')"); }).ok());
  // `b` was opened before the write, so its own connection has to pick up a later commit.
  EXPECT_EQ(b->db().query_int("SELECT count(*) FROM setting WHERE value = 'one'")->value_or(0), 1);
}

TEST(Open, JournalIsWalAndSyncNormal) {
  TempStore s;
  auto mode = s.db().prepare("PRAGMA journal_mode");
  ASSERT_TRUE(*mode->step());
  EXPECT_EQ(mode->text(0), "wal");
  // The fallback of -1 keeps a missing value from passing as 1.
  EXPECT_EQ(s.db().query_int("PRAGMA synchronous")->value_or(-1), 1);  // NORMAL
}

// A large write leaves no log of its size behind: once the log is copied
// back, the writes after it start it over and cut it back to a few MiB.
TEST(Open, TheLogIsCutBackAfterALargeWrite) {
  TempStore s;
  const std::filesystem::path log = s.path().string() + "-wal";
  ASSERT_TRUE(s.db().exec("CREATE TABLE scratch(b BLOB)").ok());
  ASSERT_TRUE(s.db()
                  .exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 24) "
                        "INSERT INTO scratch SELECT randomblob(1048576) FROM n")
                  .ok());
  // The 24 blobs of 1 MiB each must have taken the log past 20 MiB; otherwise the last check would
  // pass for a log that never grew.
  ASSERT_GT(std::filesystem::file_size(log), std::uintmax_t{20} << 20);
  // A passive checkpoint copies the pages back but does not shorten the log file, so the cut has
  // to come from the writes below.
  ASSERT_TRUE(s.db().exec("PRAGMA wal_checkpoint(PASSIVE)").ok());
  ASSERT_TRUE(s.db().exec("DELETE FROM scratch").ok());
  ASSERT_TRUE(s.db().exec("INSERT INTO scratch VALUES(1)").ok());
  EXPECT_LE(std::filesystem::file_size(log), std::uintmax_t{4} << 20);
}

// The log and its index stay beside the database once the last connection
// has closed, for the next run to use, and the log is then empty: the
// database file alone holds every write, and an older copy put in its
// place is read as it is, with nothing of the kept log laid over it.
TEST(Open, TheLastCloseKeepsTheLogEmpty) {
  TempDir dir;
  const fs::path db = dir / "corvane.sqlite";
  const fs::path older = dir / "older.sqlite";
  {
    auto s = testing_support::open_quiet(db);
    ASSERT_TRUE(s) << s.error().text();
    ASSERT_TRUE(s->add_task("2024-05-01", "Kept", {}));
  }
  // Only the database file is copied, after the block has closed its store. Were "Kept" still in
  // the log alone, the copy would lack it.
  fs::copy_file(db, older);
  // Two runs, so that the second opens beside the log the first one left and adds to the same
  // page.
  for (int run = 0; run < 2; ++run) {
    auto s = testing_support::open_quiet(db);
    ASSERT_TRUE(s) << s.error().text();
    ASSERT_TRUE(s->add_task("2024-05-01", "Later " + std::to_string(run), {}));
  }
  for (const char* tail : {"-wal", "-shm"}) EXPECT_TRUE(fs::exists(db.string() + tail)) << tail;
  EXPECT_EQ(fs::file_size(db.string() + "-wal"), 0u);
  // Only the database file is replaced; the "-wal" and "-shm" files of the newer one stay beside
  // it.
  fs::copy_file(older, db, fs::copy_options::overwrite_existing);
  auto s = testing_support::open_quiet(db);
  ASSERT_TRUE(s) << s.error().text();
  const std::string page = testing_support::page_of(*s, "2024-05-01");
  EXPECT_NE(page.find("Kept"), std::string::npos) << page;
  // One search covers both "Later 0" and "Later 1".
  EXPECT_EQ(page.find("Later"), std::string::npos) << page;
}

}  // namespace
