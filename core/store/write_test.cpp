/*
 * Checks what a store's write call promises: the body's changes commit together or not at all, and
 * its value or error comes back to the caller. Around that it checks the sync capture, which runs
 * in a savepoint of the same transaction and may fail without costing the user's write. It also
 * looks at what the table triggers leave for sync, either early time stamps or rows marked as
 * changed, depending on whether the import has been recorded. The last tests cover a held lock,
 * several processes writing to one file, and the signal a commit raises.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/base/notify.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"
#include "core/testing/synced.h"

namespace {

namespace fs = std::filesystem;
using testing_support::CaptureScope;
using testing_support::EnvScope;
using testing_support::TempDir;
using testing_support::TempStore;

// Gives -1 both for a failed query and for one without a value, a number that none of the expected
// counts or stamps can equal.
std::int64_t number(store::Connection& db, const std::string& sql) {
  auto v = db.query_int(sql);
  EXPECT_TRUE(v.ok()) << sql;
  return v.ok() ? v->value_or(-1) : -1;
}

// Reads the wall clock as Unix milliseconds, the unit of the stamps that the triggers compute in
// SQL.
std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

TEST(Write, CommitsAndAnswersTheBodysValue) {
  TempStore s;
  // The return type is spelled out because the body returns an error on one path and a plain int
  // on the other.
  auto r = s->write([&]() -> store::Result<int> {
    if (auto st = s.db().run("INSERT INTO setting VALUES(?1, ?2)", "k", "v"); !st) return st.error();
    return 42;
  });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 42);
  EXPECT_FALSE(s.db().in_transaction());
  EXPECT_EQ(number(s.db(), "SELECT count(*) FROM setting"), 1);
}

TEST(Write, FailingBodyLeavesNothing) {
  TempStore s;
  auto r = s->write([&]() -> store::Status {
    if (auto st = s.db().run("INSERT INTO setting VALUES('k', 'v')"); !st) return st;
    // The table does not exist, so this fails after the first insert has already worked. Only a
    // rollback of the whole transaction brings the count of settings back to 0.
    return s.db().run("INSERT INTO nowhere VALUES(1)");
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), store::Error::Kind::Database);
  EXPECT_FALSE(s.db().in_transaction());
  EXPECT_EQ(number(s.db(), "SELECT count(*) FROM setting"), 0);
}

TEST(Write, FailedCaptureIsReportedUndoneAndTheWriteCommits) {
  TempStore s;
  CaptureScope failing([](store::Connection& db) -> store::Status {
    // This row goes in before the failing statement, so that the test can tell an undone capture
    // from one that merely stopped halfway.
    if (auto st = db.run("INSERT INTO sync_kv VALUES('captured', '1')"); !st) return st;
    return db.exec("SELECT * FROM no_such_register");
  });
  testing::internal::CaptureStderr();
  auto r = s->write([&] { return s.db().run("INSERT INTO setting VALUES('k', 'v')"); });
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(err, "sync: Database error: no such table: no_such_register\n");
  EXPECT_EQ(number(s.db(), "SELECT count(*) FROM setting"), 1);
  // The capture's own row is gone while the body's row stays, which shows that the rollback
  // reached back to the savepoint and no further.
  EXPECT_EQ(number(s.db(), "SELECT count(*) FROM sync_kv WHERE key = 'captured'"), 0);
}

TEST(Write, FailingSavepointFailsTheWrite) {
  TempStore s;
  // The capture releases the savepoint itself, so "ROLLBACK TO capture"
  // has nothing to roll back to.
  CaptureScope broken([](store::Connection& db) -> store::Status {
    if (auto st = db.exec("RELEASE capture"); !st) return st;
    return store::Error::message("capture failed");
  });
  testing::internal::CaptureStderr();
  auto r = s->write([&] { return s.db().run("INSERT INTO setting VALUES('k', 'v')"); });
  testing::internal::GetCapturedStderr();
  // A capture error alone would be printed and forgiven. Here the savepoint can't be undone
  // either, so the write has to fail and take the body's insert with it.
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(s.db().in_transaction());
  EXPECT_EQ(number(s.db(), "SELECT count(*) FROM setting"), 0);
}

// Before sync is set up the triggers stamp sync_early, with the current time
// computed in SQL that this SQLite accepts, and note nothing for sync.
TEST(Write, ChangesBeforeSyncStampEarlyTimes) {
  TempStore s;
  auto& db = s.db();
  std::int64_t before = now_ms();
  ASSERT_TRUE(s->write([&] {
                 return db.run("INSERT INTO task(date, pos, text, added_at) VALUES('2024-05-01', 0, 'a', 1)");
               }).ok());
  std::string uid;
  {
    // The braces end this statement before the writes below. It is stepped once and not run to its
    // end, so it would otherwise keep a read open on the connection.
    auto q = db.prepare("SELECT uid FROM task");
    ASSERT_TRUE(*q->step());
    uid = q->text(0);
  }
  // The insert named no uid, so this one was filled in by the database: 24 lowercase hex digits.
  EXPECT_EQ(uid.size(), 24u);
  EXPECT_EQ(uid.find_first_not_of("0123456789abcdef"), std::string::npos);

  ASSERT_TRUE(s->write([&] { return db.run("UPDATE task SET note = 'n'"); }).ok());
  ASSERT_TRUE(s->write([&] { return db.run("INSERT INTO setting VALUES('week_start', '1')"); }).ok());
  std::int64_t after = now_ms();
  auto stamp = db.query_int("SELECT ms FROM sync_early WHERE uid = ?1 AND field = 'note'", uid);
  ASSERT_TRUE(stamp.ok() && stamp->has_value());
  // The stamp and the two bounds come from separate clock readings, one in SQL and one in C++, so
  // a millisecond of rounding is allowed at either end.
  EXPECT_GE(**stamp, before - 1);
  EXPECT_LE(**stamp, after + 1);
  // A setting has no uid of its own: its key stands in the uid column, and its value is stamped as
  // field 'v'.
  EXPECT_EQ(number(db, "SELECT count(*) FROM sync_early WHERE uid = 'week_start' AND field = 'v'"), 1);
  EXPECT_EQ(number(db, "SELECT count(*) FROM sync_dirty"), 0);

  // A stamp is always later than the last one, even if the clock is behind.
  ASSERT_TRUE(db.run("UPDATE sync_early SET ms = ?2 WHERE uid = ?1 AND field = 'note'", uid, after + 3600000).ok());
  // The last stamp now lies an hour ahead, so the clock's time would be earlier than it. The new
  // stamp must be the old one plus 1.
  ASSERT_TRUE(s->write([&] { return db.run("UPDATE task SET note = 'm'"); }).ok());
  EXPECT_EQ(*db.query_int("SELECT ms FROM sync_early WHERE uid = ?1 AND field = 'note'", uid),
            after + 3600000 + 1);
}

TEST(Write, ChangesAfterImportAreNotedForSync) {
  // The capture would turn the noted rows into registers; this looks at
  // the rows themselves.
  CaptureScope idle([](store::Connection&) { return store::Status(); });
  TempStore s;
  auto& db = s.db();
  ASSERT_TRUE(s->write([&] {
                 return db.exec("INSERT INTO task(date, pos, text, added_at, uid) VALUES('2024-05-01', 0, 'a', 1, 'u1');"
                                "INSERT INTO sync_kv VALUES('imported', '1'), ('device', '0123456789abcdef')");
               }).ok());
  // Clears what the setup stamped, so that the count of 0 below speaks for the later update alone.
  ASSERT_TRUE(db.exec("DELETE FROM sync_early").ok());
  ASSERT_TRUE(s->write([&] { return db.run("UPDATE task SET note = 'n'"); }).ok());
  EXPECT_EQ(number(db, "SELECT count(*) FROM sync_dirty WHERE kind = 'task' AND id = 'u1'"), 1);
  EXPECT_EQ(number(db, "SELECT count(*) FROM sync_early"), 0);
  ASSERT_TRUE(s->write([&] { return db.run("UPDATE task SET date = '2024-05-02'"); }).ok());
  // Moving the task marks the day it left, 2024-05-01, and the day it came to, 2024-05-02.
  EXPECT_EQ(number(db, "SELECT count(*) FROM sync_dirty WHERE kind = 'day'"), 2);

  // Both days are noted; with no key, the same day twice is two rows.
  struct Case {
    const char* update;
    const char* rows;
  };
  // The order matters: the first case moves the task from 2024-05-02 to 2024-05-03, and the other
  // two expect to find it there.
  const Case cases[] = {
      {"UPDATE task SET date = '2024-05-03'", "day 2024-05-02;day 2024-05-03"},
      {"UPDATE task SET date = date", "day 2024-05-03;day 2024-05-03"},
      {"UPDATE task SET pos = 4, note = 'moved'", "day 2024-05-03;day 2024-05-03;task u1"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(db.exec("DELETE FROM sync_dirty").ok());
    ASSERT_TRUE(s->write([&] { return db.run(c.update); }).ok());
    // The inner query sorts the rows, since the triggers' own order is not what is being checked;
    // 'day' sorts before 'task'.
    auto rows =
        db.prepare("SELECT group_concat(kind || ' ' || id, ';') FROM (SELECT * FROM sync_dirty ORDER BY kind, id)");
    ASSERT_TRUE(*rows->step());
    EXPECT_EQ(rows->text(0), c.rows) << c.update;
  }
}

TEST(Write, CaptureWithoutDeviceIsReportedAndTheWriteCommits) {
  TempStore s;
  auto& db = s.db();
  // Import recorded but no device id stored is the state in which the real capture, not replaced
  // in this test, gives up.
  ASSERT_TRUE(db.exec("INSERT INTO sync_kv VALUES('imported', '1')").ok());
  testing::internal::CaptureStderr();
  auto r = s->write([&] { return db.run("INSERT INTO setting VALUES('view', 'week')"); });
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(err, "sync: Sync has lost its device id.\n");
  EXPECT_EQ(number(db, "SELECT count(*) FROM setting WHERE key = 'view'"), 1);
  // The trigger noted this row during the body, ahead of the capture's savepoint, so undoing the
  // capture does not lose the record of the change.
  EXPECT_EQ(number(db, "SELECT count(*) FROM sync_dirty WHERE kind = 'set' AND id = 'view'"), 1);
}

// Two triggers of one statement stamp the same field one after the other,
// each later than the field's and the record's latest stamp.
TEST(Write, EarlyStampsOfOneStatementFollowEachOther) {
  TempStore s;
  auto& db = s.db();
  ASSERT_TRUE(s->write([&] {
                 return db.run("INSERT INTO task(date, pos, text, added_at, uid) VALUES('2024-05-01', 0, 'a', 1, 'u1')");
               }).ok());
  // An hour ahead of the clock, so that only the stored stamp can decide the next ones.
  const std::int64_t ahead = now_ms() + 3600000;
  ASSERT_TRUE(db.run("INSERT OR REPLACE INTO sync_early VALUES('u1', '*', ?1)", ahead).ok());
  // Setting start and minutes stamps 'slot' twice: the first trigger gives ahead + 1, the second
  // ahead + 2.
  ASSERT_TRUE(s->write([&] { return db.run("UPDATE task SET start = 480, minutes = 30"); }).ok());
  EXPECT_EQ(number(db, "SELECT ms FROM sync_early WHERE uid = 'u1' AND field = 'slot'"), ahead + 2);
  // A stamp is never earlier than a millisecond after the task was added.
  ASSERT_TRUE(db.exec("DELETE FROM sync_early").ok());
  // added_at counts seconds and stamps count milliseconds, hence the factor of 1000 below. Two
  // hours ahead keeps the clock from deciding the result.
  const std::int64_t added = now_ms() / 1000 + 7200;
  ASSERT_TRUE(db.run("UPDATE task SET added_at = ?1", added).ok());
  ASSERT_TRUE(s->write([&] { return db.run("UPDATE task SET done_at = 5"); }).ok());
  EXPECT_EQ(number(db, "SELECT ms FROM sync_early WHERE uid = 'u1' AND field = 'done'"), added * 1000 + 1);
}

TEST(Write, LockHeldElsewhereFailsBeforeTheBody) {
  TempStore s;
  auto other = s.open_again();
  ASSERT_TRUE(other.ok());
  // Takes SQLite's write lock at once instead of at the first change, so the other connection
  // holds it without having written anything.
  ASSERT_TRUE(other->db().begin_immediate().ok());
  // A short wait keeps the test quick, as the lock is not released until the write has given up.
  ASSERT_TRUE(s.db().busy_timeout(20).ok());
  bool ran = false;
  auto r = s->write([&] {
    ran = true;
    return s.db().run("INSERT INTO setting VALUES('k', 'v')");
  });
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(ran);
  EXPECT_TRUE(r.error().busy());
  EXPECT_EQ(r.error().text(), "The database is busy. Try again in a moment.");
  EXPECT_FALSE(s.db().in_transaction());
  other->db().rollback_quietly();
}

TEST(Write, ProcessesWritingAtOnceLoseNothing) {
  // No connection is open across fork: SQLite's file locks are per process.
  TempDir dir;
  const fs::path path = dir / "shared.sqlite";
  // Creates the database once, before the children start, and closes it again at the end of the
  // statement.
  ASSERT_TRUE(testing_support::open_quiet(path).ok());
  constexpr int kProcesses = 3, kWrites = 40;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto mine = testing_support::open_quiet(path);
      // Children leave through _exit, which skips the exit handlers and buffered output copied
      // from the test process. Code 2 means the store did not open, 1 that a write failed.
      if (!mine) _exit(2);
      for (int i = 0; i < kWrites; ++i) {
        auto r = mine->write([&] {
          // Read, then write what was read: a lost update would show.
          auto n = mine->db().query_int("SELECT count(*) FROM setting");
          if (!n) return store::Status(n.error());
          // Process and round make the key unique, such as "2/39", so no insert fails on a taken
          // key.
          std::string key = std::to_string(p) + "/" + std::to_string(i);
          return mine->db().run("INSERT INTO setting VALUES(?1, ?2)", key, std::to_string(n->value_or(0)));
        });
        if (!r) _exit(1);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  auto s = testing_support::open_quiet(path);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(number(s->db(), "SELECT count(*) FROM setting"), kProcesses * kWrites);
  // Every write saw all the ones before it: the counts are 0..n-1, once each.
  EXPECT_EQ(number(s->db(), "SELECT count(DISTINCT value) FROM setting"), kProcesses * kWrites);
}

TEST(Write, CommittedWritesPostTheSignalUnlessCorvaneDbWasSet) {
  TempDir dir;
  fs::path runtime = dir / "run";
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  EnvScope rt("XDG_RUNTIME_DIR", runtime.string());
  EnvScope db("CORVANE_DB", std::nullopt);
  auto loud = testing_support::open_store(dir / "corvane.sqlite");
  ASSERT_TRUE(loud.ok());
  auto quiet = testing_support::open_quiet(dir / "corvane.sqlite");
  ASSERT_TRUE(quiet.ok());
  notify::Watch watch;
  ASSERT_TRUE(watch.ok());
  // Drops signals that may already be waiting from opening the stores, so that the first wait
  // answers to the insert alone.
  watch.drain();

  auto insert = [](store::Store& s, const char* key) {
    return s.write([&] { return s.db().run("INSERT INTO setting VALUES(?1, 'v')", key); });
  };
  ASSERT_TRUE(insert(*loud, "a").ok());
  EXPECT_TRUE(watch.wait(std::chrono::milliseconds(2000)));
  // The quiet store's commit raises the signal inside this process only,
  // and a rolled-back write raises none.
  const std::uint64_t here = notify::wait_here(0, std::chrono::milliseconds(0));
  ASSERT_TRUE(insert(*quiet, "b").ok());
  // With no time to wait, the call just reads the current count, which the quiet commit must have
  // raised by exactly one.
  EXPECT_EQ(notify::wait_here(here, std::chrono::milliseconds(0)), here + 1);
  EXPECT_FALSE(insert(*loud, "a").ok());  // the key is taken: rolled back
  EXPECT_FALSE(insert(*quiet, "b").ok());
  EXPECT_EQ(notify::wait_here(here, std::chrono::milliseconds(0)), here + 1);
  // A passing run sits out this wait in full, so it is much shorter than the 2000 ms above, which
  // end as soon as a signal comes.
  EXPECT_FALSE(watch.wait(std::chrono::milliseconds(100)));
}

}  // namespace
