// The ids of the open tasks read through their own index give the same
// answer as a look at every task row, on random histories of pages saved,
// tasks finished, removed and restored, and rows changed as sync or another
// program writes them.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/store/day.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

using testing_support::TempStore;

// Every task row looked at, as the ids were read before their index.
std::vector<std::int64_t> every_row(store::Connection& db) {
  auto q = db.prepare("SELECT id FROM task NOT INDEXED WHERE done_at IS NULL AND removed_at IS NULL ORDER BY id");
  EXPECT_TRUE(q);
  auto ids = q->int64s();
  EXPECT_TRUE(ids);
  return ids ? *ids : std::vector<std::int64_t>{};
}

std::string plan_of(store::Connection& db, const std::string& sql) {
  auto q = db.prepare("EXPLAIN QUERY PLAN " + sql);
  EXPECT_TRUE(q);
  std::string plan;
  for (;;) {
    auto more = q->step();
    EXPECT_TRUE(more);
    if (!more || !*more) break;
    plan += q->text(3) + "\n";
  }
  return plan;
}

TEST(LiveTaskIds, SameAsEveryTaskRowOnRandomHistories) {
  testing_support::TzScope zone("Europe/Warsaw");
  testing_support::ClockScope clock(1'765'350'000'000);
  const char* dates[] = {"2025-12-08", "2025-12-09", "2025-12-10"};
  for (unsigned seed = 1; seed <= 12; ++seed) {
    TempStore s;
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    for (int step = 0; step < 120; ++step) {
      const std::string date = dates[pick(3)];
      auto day = s->day(date);
      ASSERT_TRUE(day) << day.error().text();
      switch (pick(6)) {
        case 0: {  // the page written anew
          std::string body;
          for (int i = 0, n = pick(6); i < n; ++i)
            body += std::string(pick(3) == 0 ? "- [x] " : "- [ ] ") + "task " + std::to_string(pick(8)) + "\n";
          ASSERT_TRUE(s->save(date, day->rev, body));
          break;
        }
        case 1:
          ASSERT_TRUE(s->add_tasks(date, {"new " + std::to_string(step)}, {}));
          break;
        case 2:
          if (!day->tasks.empty()) {
            const auto& t = day->tasks[static_cast<std::size_t>(pick(static_cast<int>(day->tasks.size())))];
            ASSERT_TRUE(s->set_done(date, t.index, t.text, !t.done));
          }
          break;
        case 3:
          if (!day->tasks.empty()) {
            const auto& t = day->tasks[static_cast<std::size_t>(pick(static_cast<int>(day->tasks.size())))];
            auto removed = s->remove_task(date, t.index, t.text);
            ASSERT_TRUE(removed) << removed.error().text();
            if (pick(2) == 0) {
              ASSERT_TRUE(s->restore_task(*removed));
            }
          }
          break;
        case 4: {  // a row changed behind the page, as sync or another program may
          const char* writes[] = {
              "UPDATE task SET done_at = 1765350000 WHERE id = (SELECT max(id) FROM task)",
              "UPDATE task SET done_at = NULL WHERE id = (SELECT min(id) FROM task WHERE done_at IS NOT NULL)",
              "UPDATE task SET removed_at = 1 WHERE id = (SELECT min(id) FROM task WHERE removed_at IS NULL)",
              "DELETE FROM task WHERE id = (SELECT max(id) FROM task WHERE removed_at IS NOT NULL)",
          };
          ASSERT_TRUE(s.db().exec(writes[pick(4)]));
          break;
        }
        default: {
          auto ids = s->live_task_ids();
          ASSERT_TRUE(ids) << ids.error().text();
          ASSERT_EQ(*ids, every_row(s.db())) << "seed " << seed << ", step " << step;
        }
      }
    }
    auto ids = s->live_task_ids();
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, every_row(s.db())) << "seed " << seed;
  }
}

// The open tasks' ids come from an index, not from every task row
// of all history; a file without that index gets it when it is opened.
TEST(LiveTaskIds, ReadGoesByTheOpenTasksIndex) {
  TempStore s;
  const std::string read = "SELECT id FROM task WHERE done_at IS NULL AND removed_at IS NULL";
  std::string plan = plan_of(s.db(), read);
  EXPECT_NE(plan.find("USING COVERING INDEX"), std::string::npos) << plan;

  ASSERT_TRUE(s.db().exec("DROP INDEX task_open"));
  auto again = s.open_again();
  ASSERT_TRUE(again) << again.error().text();
  plan = plan_of(again->db(), read);
  EXPECT_NE(plan.find("USING COVERING INDEX"), std::string::npos) << plan;
  EXPECT_EQ(*again->db().query_int("PRAGMA user_version"), 15);
}

}  // namespace
