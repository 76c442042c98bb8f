// The connection's memory of a day's line registers against a fresh read,
// after every kind of writer: the capture, direct register writes of other
// passes (rewrites, moves, new lines, removals), rollbacks and other
// connections.
#include "core/sync/state/day_regs.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/store/day.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "core/testing/synced.h"

namespace corvane::sync::state {
namespace {

using testing_support::TempStore;

// The SQL below spells this date out literally, so a different day here must be changed there too.
constexpr const char* kDay = "2024-05-01";

const char* const kPage =
    "# Plan\n\n- [ ] milk\n  - [ ] oat milk\n  a note\n- [x] call mum\n\nclosing words\n";

// SQL naming one line uid of the day (a nested one for "under").
constexpr const char* kSomeLine =
    "(SELECT uid FROM sync_reg WHERE home = '2024-05-01' AND kind = 'l' ORDER BY uid LIMIT 1)";
// Ordered by uid, not by place on the page, so the row named need not be the first task. With no
// matching row the subquery gives NULL, and `uid = NULL` matches nothing.
constexpr const char* kSomeTask =
    "(SELECT uid FROM sync_reg WHERE home = '2024-05-01' AND kind = 't' ORDER BY uid LIMIT 1)";

// A failed assertion returns from this helper only; the calling case runs on.
void run(store::Connection& db, const std::string& sql) { ASSERT_TRUE(db.exec(sql).ok()) << sql; }

struct Case {
  const char* name;
  std::function<void(TempStore&)> change;
};

TEST(DayRegs, MemoryEqualsAFreshReadAfterEveryWriter) {
  const Case cases[] = {
      {"an edit saved through the store",
       [](TempStore& s) {
         // The save needs the revision that the loop's first save left behind.
         auto day = s->day(kDay);
         ASSERT_TRUE(day.ok());
         ASSERT_TRUE(s->save(kDay, day->rev, "# Plan\n\n- [ ] milk\n  - [ ] soy milk\n  a note\n").ok());
       }},
      {"a text register rewritten",
       [](TempStore& s) {
         // The value is JSON, hence the double quotes inside the SQL string.
         run(s.db(), std::string("UPDATE sync_reg SET val = '\"changed\"', ms = ms + 1 WHERE field = 's' AND uid = ") +
                         kSomeLine);
       }},
      {"a line moved to another day",
       [](TempStore& s) {
         // Only the home column changes, so the uid must leave a day whose query no longer finds
         // it.
         run(s.db(), std::string("UPDATE sync_reg SET home = '2024-05-02' WHERE field = 'at' AND uid = ") + kSomeLine);
       }},
      {"a line moved under a task",
       [](TempStore& s) {
         // The home stays the same here; what must follow is the parent's list in `below`.
         run(s.db(), std::string("UPDATE sync_reg SET under = ") + kSomeTask + " WHERE field = 'at' AND uid = " +
                         kSomeLine);
       }},
      {"a new line homed on the day",
       [](TempStore& s) {
         // 'child' is homed on the next day but nested under 'fresh', so it belongs in this day's
         // `below` and not in `homed`. The text row of 'fresh' has no home and is reachable only
         // through its uid.
         run(s.db(),
             "INSERT INTO sync_reg(kind, uid, field, ms, dev, val, out, home, under) VALUES"
             "('l', 'fresh', 'at', 5, 'dev2', '[\"2024-05-01\",\"\",\"m\"]', 0, '2024-05-01', ''),"
             "('l', 'fresh', 's', 5, 'dev2', '\"new\"', 0, NULL, NULL),"
             "('l', 'child', 'at', 5, 'dev2', '[\"2024-05-02\",\"fresh\",\"m\"]', 0, '2024-05-02', 'fresh')");
       }},
      {"a line's registers removed",
       [](TempStore& s) { run(s.db(), std::string("DELETE FROM sync_reg WHERE uid = ") + kSomeTask); }},
      {"only the sent mark changed", [](TempStore& s) { run(s.db(), "UPDATE sync_reg SET out = 1 - out"); }},
      {"a write read and rolled back",
       [](TempStore& s) {
         run(s.db(), "BEGIN IMMEDIATE");
         run(s.db(), std::string("UPDATE sync_reg SET val = '\"gone soon\"' WHERE field = 's' AND uid = ") +
                         kSomeLine);
         // Takes the uncommitted text into the memory, which the rollback must then make it drop.
         ASSERT_TRUE(remembered_day_regs(s.db(), kDay).ok());
         run(s.db(), "ROLLBACK");
       }},
      {"a savepoint read and rolled back",
       [](TempStore& s) {
         run(s.db(), "BEGIN IMMEDIATE; SAVEPOINT part");
         run(s.db(), std::string("DELETE FROM sync_reg WHERE uid = ") + kSomeLine);
         ASSERT_TRUE(remembered_day_regs(s.db(), kDay).ok());
         run(s.db(), "ROLLBACK TO part");
         // The transaction goes on to commit, so no full rollback clears the memory and this call
         // has to.
         forget_day_regs(s.db());
         run(s.db(), "RELEASE part; COMMIT");
       }},
      {"a write of another connection",
       [](TempStore& s) {
         // TEMP triggers belong to one connection, so this write names no uid to the first one;
         // only data_version gives it away.
         auto other = s.open_again();
         ASSERT_TRUE(other.ok());
         run(other->db(), std::string("UPDATE sync_reg SET val = '\"elsewhere\"', ms = ms + 1 WHERE field = 's' AND "
                                      "uid = ") +
                              kSomeLine);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempStore s;
    testing_support::start_sync(s.db());
    ASSERT_TRUE(s->save(kDay, 0, kPage).ok());
    // Fills the memory before the change; without this there would be nothing to go stale.
    ASSERT_TRUE(remembered_day_regs(s.db(), kDay).ok());
    auto kept = remembered_for_testing(s.db(), kDay);
    ASSERT_TRUE(kept.ok());
    ASSERT_TRUE(kept->has_value());
    c.change(s);
    kept = remembered_for_testing(s.db(), kDay);
    ASSERT_TRUE(kept.ok());
    auto fresh = read_day_regs(s.db(), kDay);
    ASSERT_TRUE(fresh.ok());
    // After a rollback or a forget the memory may hold nothing for the day, which is a valid
    // answer.
    if (*kept) {
      EXPECT_TRUE(same_day_regs(**kept, *fresh));
    }
    // A second use answers the same.
    auto again = remembered_day_regs(s.db(), kDay);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(same_day_regs(**again, *fresh));
  }
}

}  // namespace
}  // namespace corvane::sync::state
