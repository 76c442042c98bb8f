// The evening close and routines: a routine task whose routine falls due
// again tomorrow stays on its day, and the count of what moved is of tasks.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/md/md.h"
#include "core/store/day.h"
#include "core/store/evening.h"
#include "core/store/store.h"
#include "core/testing/routine_fixture.h"

namespace store {
void PrintTo(const Moved& m, std::ostream* os) { *os << "{moved " << m.moved << ", left " << m.left << "}"; }
}  // namespace store

namespace {

using testing_support::RoutineStore;

// Wednesday 10 June 2026, 21:00 in Warsaw.
class EveningRoutines : public ::testing::Test {
 protected:
  static constexpr const char* kDay = "2026-06-10";
  static constexpr const char* kNext = "2026-06-11";
  static std::int64_t evening() { return RoutineStore::instant("2026-06-10 21:00"); }
  static std::vector<std::string> texts(const std::vector<md::Task>& tasks) {
    std::vector<std::string> out;
    for (const auto& t : tasks) out.push_back(t.text);
    return out;
  }
  RoutineStore r_{"Europe/Warsaw", "2026-06-10 21:00"};
};

TEST_F(EveningRoutines, ARoutineTaskDueAgainTomorrowStaysWhereItIs) {
  struct Case {
    const char* rule;
    const char* rename;  // today's routine task renamed to this, or null
    std::vector<std::string> open;
    store::Moved moved;
    const char* today_after;
  } cases[] = {
      {R"({"unit":"day","start":"2026-06-01"})", nullptr, {"Write report"}, {1, 0}, "- [ ] Stretch\n"},
      {R"({"unit":"day","start":"2026-06-01"})", "Stretch 10 min", {"Write report"}, {1, 0}, "- [ ] Stretch 10 min\n"},
      // Wednesdays only: tomorrow brings nothing of it, so it is carried.
      {R"({"unit":"week","weekdays":[3],"start":"2026-06-01"})", nullptr, {"Stretch", "Write report"}, {2, 0}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rule) + (c.rename ? c.rename : ""));
    RoutineStore r{"Europe/Warsaw", "2026-06-10 21:00"};
    const auto id = r.add("Stretch", c.rule);
    ASSERT_EQ(r.rows(kDay).size(), 1u);
    if (c.rename) {
      ASSERT_TRUE(r.s().edit_task(kDay, 0, "Stretch", std::string(c.rename), std::nullopt, std::nullopt));
    }
    r.page(kDay, r.body(kDay) + "- [ ] Write report\n");

    auto view = r.s().evening(evening());
    ASSERT_TRUE(view) << view.error().text();
    EXPECT_EQ(texts(view->open), c.open);
    auto moved = r.s().close_move(evening());
    ASSERT_TRUE(moved) << moved.error().text();
    EXPECT_EQ(*moved, c.moved);
    EXPECT_EQ(r.body(kDay), c.today_after);

    // Tomorrow's hand-out adds its own, and only one task of the routine.
    r.at("2026-06-11 08:00");
    ASSERT_TRUE(r.s().hand_out(kNext, false, std::nullopt));
    std::size_t of_routine = 0;
    for (const auto& row : r.rows(kNext)) of_routine += row.routine_id == id;
    EXPECT_EQ(of_routine, 1u);
    // Today's log row still names a task of today, so a miss stays a miss.
    if (c.today_after[0] == '\0') continue;
    for (const auto& [routine, date, task] : r.log()) {
      if (routine != id || date != kDay || !task) continue;
      EXPECT_EQ(r.row(*task).date, kDay);
    }
  }
}

TEST_F(EveningRoutines, MovedCountsOpenTasksNotBlocks) {
  r_.page(kDay, "- [ ] Parent\n  - [ ] Child\n- [ ] Other\n");
  auto view = r_.s().evening(evening());
  ASSERT_TRUE(view);
  EXPECT_EQ(texts(view->open), (std::vector<std::string>{"Parent", "Child", "Other"}));
  auto moved = r_.s().close_move(evening());
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_EQ(*moved, (store::Moved{3, 0}));
  EXPECT_EQ(r_.body(kNext), "- [ ] Parent\n  - [ ] Child\n- [ ] Other\n");
}

TEST_F(EveningRoutines, ATaskThatCannotBeCutOutStaysAndIsCounted) {
  r_.page(kDay, "- [ ] A\n- [ ] B\n\n> - [ ] quoted\n");
  auto moved = r_.s().close_move(evening());
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_EQ(*moved, (store::Moved{2, 1}));
  EXPECT_EQ(md::tasks(r_.body(kDay)).size(), 1u);
  EXPECT_EQ(md::tasks(r_.body(kNext)).size(), 2u);
  EXPECT_EQ(**r_.s().setting("closed_day"), kDay);
}

}  // namespace
