// The parts of the sync state that the store relies on: derived ids, the
// trigger batch, and the reads and guards around removed tasks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sync/keys/crypt.h"
#include "core/sync/state/state.h"
#include "core/testing/store_fixture.h"

namespace {

namespace crypt = corvane::sync::crypt;
namespace state = corvane::sync::state;
using testing_support::TempStore;

// "r1" and "2024-05-01" run together spell "r12024-05-01", yet the two ids differ, so the borders
// between parts must enter the hash. The literals pin the derivation itself: a change to the
// prefixing or the cut to 24 hex digits fails here even if the ids stay distinct.
TEST(DerivedId, LengthPrefixesKeepThePartsApart) {
  EXPECT_EQ(crypt::derived_id({"handout", "r1", "2024-05-01"}), "7f3a206f5c561c5fefa10d3d");
  EXPECT_EQ(crypt::derived_id({"handout", "r12024-05-01"}), "ad6529942a5b3106ee1f1c9b");
  EXPECT_EQ(crypt::derived_id({}), "e3b0c44298fc1c149afbf4c8");  // SHA-256 of nothing
  // Parts collected at run time must give the same id as the same parts written out in a braced
  // list.
  std::vector<std::string_view> parts = {"handout", "r1", "2024-05-01"};
  EXPECT_EQ(crypt::derived_id(parts), "7f3a206f5c561c5fefa10d3d");
}

TEST(RandomBytes, GivesTheAskedCount) {
  auto a = crypt::random_bytes(12), b = crypt::random_bytes(12);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 12u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(crypt::hex(*a).size(), 24u);
}

TEST(Triggers, UseOnlySqlThisSqliteUnderstands) {
  std::string batch = state::install_triggers();
  // Not each SQLite build has unixepoch(), so the batch has to take its time from the kNowMs
  // expression instead.
  EXPECT_EQ(batch.find("unixepoch"), std::string::npos);
  EXPECT_NE(batch.find(std::string(state::kNowMs)), std::string::npos);
  // The first statements are the uid index and trigger of task.
  EXPECT_EQ(batch.rfind("CREATE UNIQUE INDEX task_uid ON task(uid);\nCREATE TRIGGER task_uid AFTER INSERT ON task", 0),
            0u);
}

TEST(Triggers, DirtyTriggerText) {
  std::string b;
  // The guard passed second comes first in the WHEN clause and the trigger's own condition is
  // joined to it with AND; the name gains the prefix "sync_".
  state::dirty_trigger(b, "IMP", "day_new", "INSERT ON day", "new.body <> ''", "VALUES('day', new.date)");
  EXPECT_EQ(b,
            "CREATE TRIGGER sync_day_new AFTER INSERT ON day WHEN IMP AND new.body <> ''\n"
            "             BEGIN INSERT INTO sync_dirty VALUES('day', new.date); END;\n");
}

TEST(Triggers, EarlyTriggerText) {
  const std::string now(state::kNowMs);
  struct Case {
    const char *table, *event, *condition, *field, *expected_head, *floor;
  };
  // The trigger name ends in the last word of the event, so "UPDATE OF removed_at" gives
  // "removed_at" and a plain "INSERT" gives "INSERT". The floor for "gone" lies one millisecond
  // after the task was added: added_at 5, in seconds, gives 5001.
  const Case cases[] = {
      {"task", "UPDATE OF removed_at", "old.removed_at IS NOT new.removed_at", "gone",
       "CREATE TRIGGER sync_early_task_removed_at AFTER UPDATE OF removed_at ON task WHEN NOT IMP AND new.uid IS "
       "NOT NULL AND old.removed_at IS NOT new.removed_at\n",
       "new.added_at * 1000 + 1"},
      {"routine", "INSERT", "1", "*",
       "CREATE TRIGGER sync_early_routine_INSERT AFTER INSERT ON routine WHEN NOT IMP AND new.uid IS NOT NULL AND 1\n",
       "0"},
  };
  for (const auto& c : cases) {
    std::string b;
    state::early_trigger(b, "IMP", c.table, c.event, c.condition, c.field);
    const std::string f = c.field;
    // The stamp is the largest of the clock, the floor and one more than the latest stamp kept for
    // this field or for "*". With the clock at 1000 and a kept stamp of 1500 it becomes 1501, so a
    // clock set back can't put a later edit before an earlier one. The coalesce is needed because
    // SQLite's max() of several values is NULL as soon as one of them is.
    EXPECT_EQ(b, c.expected_head + std::string(13, ' ') +
                     "BEGIN INSERT OR REPLACE INTO sync_early VALUES(new.uid, '" + f + "', max(" + now + ", " +
                     c.floor + ",\n" + std::string(17, ' ') +
                     "coalesce((SELECT max(ms) + 1 FROM sync_early WHERE uid = new.uid AND field IN ('" + f +
                     "', '*')), 0))); END;\n");
  }
}

TEST(Triggers, NewRowsGetRandomIdentitiesAndGivenOnesAreKept) {
  TempStore s;
  auto& db = s.db();
  ASSERT_TRUE(db.exec("INSERT INTO routine(text, rule) VALUES('a', '{}');"
                      "INSERT INTO routine(text, rule, uid) VALUES('b', '{}', 'given');"
                      "INSERT INTO track(task_id, started) VALUES(1, 1);"
                      "INSERT INTO focus(text, started, ends) VALUES('f', 1, 2)")
                  .ok());
  // These three rows were inserted without a uid, so the 24 characters can only come from the
  // insert triggers.
  for (const char* sql : {"SELECT uid FROM routine WHERE text = 'a'", "SELECT uid FROM track",
                          "SELECT uid FROM focus"}) {
    auto q = db.prepare(sql);
    ASSERT_TRUE(*q->step());
    EXPECT_EQ(q->text(0).size(), 24u) << sql;
  }
  auto q = db.prepare("SELECT uid FROM routine WHERE text = 'b'");
  ASSERT_TRUE(*q->step());
  EXPECT_EQ(q->text(0), "given");
}

TEST(DroppedLines, ReadsTheDropRegisterOrNothing) {
  TempStore s;
  auto& db = s.db();
  struct Case {
    const char* val;  // nullptr: no register
    std::vector<std::string> uids;
  };
  // The uids are read from the eighth element, and only when it is a list: the seven-element value
  // and the one ending in a bare "u1" both give nothing. Inside the list, entries that are not
  // strings are skipped, so ["u1",5,"u2"] gives two uids. Text that isn't JSON, or isn't an array,
  // counts as no lines and not as an error.
  const std::vector<Case> cases = {
      {nullptr, {}},
      {"not json", {}},
      {"null", {}},
      {R"(["2024-05-01",1,"- [ ] a",null,null,0,"a"])", {}},
      {R"(["2024-05-01",1,"- [ ] a",null,null,0,"a",["u1",5,"u2"]])", {"u1", "u2"}},
      {R"(["2024-05-01",1,"- [ ] a",null,null,0,"a","u1"])", {}},
  };
  for (const auto& c : cases) {
    // Each case starts without registers, so the case with no value really finds none.
    ASSERT_TRUE(db.exec("DELETE FROM sync_reg").ok());
    if (c.val) {
      ASSERT_TRUE(
          db.run("INSERT INTO sync_reg VALUES('t', 'task1', 'drop', 1, 'dev', ?1, 0, NULL, NULL)", c.val).ok());
    }
    auto lines = state::dropped_lines(db, "task1");
    ASSERT_TRUE(lines.ok());
    EXPECT_EQ(*lines, c.uids) << (c.val ? c.val : "(none)");
  }
}

TEST(WipeRegisters, NothingBeforeSyncAndNoDeviceIsAnError) {
  TempStore s;
  auto& db = s.db();
  // Without the "imported" mark there are no registers to wipe, and the call succeeds though no
  // device id is stored. Once the mark is there, a wipe has to be written in some device's name,
  // and the missing id becomes an error.
  EXPECT_TRUE(state::wipe_registers(db, {"u1"}).ok());
  ASSERT_TRUE(db.exec("INSERT INTO sync_kv VALUES('imported', '1')").ok());
  auto r = state::wipe_registers(db, {"u1"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "Sync has lost its device id.");
}

}  // namespace
