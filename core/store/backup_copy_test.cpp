// A backup is the database as it was, in one self-contained file: the same
// rows, a sound file, no write-ahead log beside it or flagged in it, also
// while the live database holds changes still in its log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/store/store.h"
#include "core/testing/days.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

using testing_support::TempStore;

std::string one(store::Connection& db, const std::string& sql) {
  auto q = db.prepare(sql);
  EXPECT_TRUE(q.ok());
  return q && *q->step() ? q->text(0) : "(none)";
}

TEST(BackupCopy, SameRowsInOneSelfContainedFile) {
  struct Case {
    const char* name;
    int days;
  };
  const Case cases[] = {{"empty", 0}, {"a few days", 3}, {"many days", 120}};
  for (const auto& c : cases) {
    TempStore db;
    for (int d = 0; d < c.days; ++d) {
      const std::string date = "2024-" + std::string(d / 28 + 1 < 10 ? "0" : "") + std::to_string(d / 28 + 1) + "-" +
                               (d % 28 + 1 < 10 ? "0" : "") + std::to_string(d % 28 + 1);
      ASSERT_TRUE(testing_support::put_day(db.store(), date, "- [ ] Task " + std::to_string(d) + " #work\n- [x] Done\n"));
    }
    auto made = store::write_backup(db.path());
    ASSERT_TRUE(made) << made.error().text();
    ASSERT_TRUE(*made) << c.name;
    EXPECT_FALSE(std::filesystem::exists(made->value().string() + "-wal")) << c.name;
    // Read straight from the file, before a store opens it (and turns on
    // its log): a copy that is one file says "delete".
    {
      auto raw = store::Connection::open(made->value().string(), SQLITE_OPEN_READONLY);
      ASSERT_TRUE(raw);
      EXPECT_EQ(one(*raw, "PRAGMA journal_mode"), "delete") << c.name;
    }
    auto copy = testing_support::open_quiet(**made);
    ASSERT_TRUE(copy) << copy.error().text();
    EXPECT_EQ(testing_support::snapshot(copy->db()), testing_support::snapshot(db.db())) << c.name;
    EXPECT_EQ(one(copy->db(), "PRAGMA integrity_check"), "ok") << c.name;
  }
}

// The process's read and write calls so far, as the kernel counts them.
struct Calls {
  long reads = -1, writes = -1;
};
Calls calls() {
  Calls c;
  std::ifstream io("/proc/self/io");
  std::string key;
  long value = 0;
  while (io >> key >> value) {
    if (key == "syscr:") c.reads = value;
    if (key == "syscw:") c.writes = value;
  }
  return c;
}

// The copy is read from the mapped file and written many pages a call,
// not one call a page each way.
TEST(BackupCopy, PagesAreCopiedManyToACall) {
  TempStore db;
  for (int d = 0; d < 200; ++d) {
    const std::string date = "2024-" + std::string(d / 28 + 1 < 10 ? "0" : "") + std::to_string(d / 28 + 1) + "-" +
                             (d % 28 + 1 < 10 ? "0" : "") + std::to_string(d % 28 + 1);
    ASSERT_TRUE(testing_support::put_day(db.store(), date, "- [ ] Task " + std::string(400, 'x') + "\n"));
  }
  const long pages = std::stol(one(db.db(), "PRAGMA page_count"));
  ASSERT_GT(pages, 100);
  const Calls before = calls();
  if (before.writes < 0) GTEST_SKIP() << "no /proc/self/io";
  auto made = store::write_backup(db.path());
  const Calls after = calls();
  ASSERT_TRUE(made && *made);
  EXPECT_LT(after.writes - before.writes, pages / 4) << pages << " pages";
  // Pages still in the live database's log are read from it a call each.
  EXPECT_LT(after.reads - before.reads, pages / 2) << pages << " pages";
  auto copy = testing_support::open_quiet(**made);
  ASSERT_TRUE(copy) << copy.error().text();
  EXPECT_EQ(testing_support::snapshot(copy->db()), testing_support::snapshot(db.db()));
}

}  // namespace
