// The task removed a moment ago, which the widgets offer to put back.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/store/day.h"
#include "core/store/lists.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

using testing_support::ClockScope;
using testing_support::TempStore;

constexpr std::int64_t kT0 = 1'773'100'000;  // a moment on 2026-03-10
constexpr const char* kDay = "2026-03-10";

class LastRemoved : public ::testing::Test {
 protected:
  // Zone and clock come before the store, so both are already fixed when it is constructed.
  testing_support::TzScope zone_{"UTC"};
  // The clock is set in milliseconds while the tests count in seconds, hence the factor of 1000
  // here and in the helpers.
  ClockScope clock_{kT0 * 1000};
  TempStore t_;

  // Removes the task at `index` at second `at`.
  std::int64_t remove_at(std::int64_t at, std::size_t index) {
    clock_.set(at * 1000);
    auto day = t_->day(kDay);
    EXPECT_TRUE(day);
    // The text is read from the page at that index because remove_task takes both. The id becomes
    // 0 if the removal fails, after the failed expectation is recorded.
    auto id = t_->remove_task(kDay, index, day->tasks.at(index).text);
    EXPECT_TRUE(id);
    return id ? *id : 0;
  }
  // Asks at second `at` with a window of 60 seconds. A failed call also gives nullopt, but fails
  // the test.
  std::optional<store::RemovedTask> last(std::int64_t at) {
    clock_.set(at * 1000);
    auto r = t_->last_removed(kDay, 60);
    EXPECT_TRUE(r);
    return r ? *r : std::nullopt;
  }
};

TEST_F(LastRemoved, OnlyStrictlyInsideTheWindow) {
  ASSERT_TRUE(t_->add_task(kDay, "Gone", {}));
  const auto id = remove_at(kT0, 0);
  struct Case {
    std::int64_t later;
    bool shown;
  };
  // The bound is exclusive: 59 seconds after the removal the task is still reported, at exactly 60
  // it is not.
  for (const Case c : {Case{0, true}, Case{59, true}, Case{60, false}, Case{61, false}}) {
    auto r = last(kT0 + c.later);
    EXPECT_EQ(r.has_value(), c.shown) << c.later;
    if (r) {
      EXPECT_EQ(*r, (store::RemovedTask{id, kDay, "Gone", kT0, false}));
    }
  }
}

TEST_F(LastRemoved, TheLaterOfTwoAndItsDoneState) {
  ASSERT_TRUE(t_->add_task(kDay, "First", {}));
  ASSERT_TRUE(t_->add_task(kDay, "Second", {}));
  ASSERT_TRUE(t_->set_done(kDay, 1, "Second", true));
  remove_at(kT0, 0);
  auto day = t_->day(kDay);
  ASSERT_TRUE(day);
  // Removing "First" moved "Second" from index 1 to 0.
  const auto second = remove_at(kT0 + 5, 0);
  auto r = last(kT0 + 10);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, second);
  EXPECT_EQ(r->text, "Second");
  EXPECT_TRUE(r->done);
}

TEST_F(LastRemoved, ASubtaskRemovedWithItsParentIsNotReportedItsParentIs) {
  auto day = t_->add_tasks(kDay, {"Parent"}, {});
  ASSERT_TRUE(day);
  // The save passes the revision add_tasks returned; the indented line makes "Child" a subtask,
  // which leaves with its parent.
  ASSERT_TRUE(t_->save(kDay, day->rev, "- [ ] Parent\n  - [ ] Child\n"));
  const auto parent = remove_at(kT0, 0);
  auto r = last(kT0 + 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, parent);
  EXPECT_EQ(r->text, "Parent");
}

TEST_F(LastRemoved, RestoredOrOtherDaysTasksDoNotCount) {
  ASSERT_TRUE(t_->add_task(kDay, "Back", {}));
  ASSERT_TRUE(t_->add_task("2026-03-11", "Elsewhere", {}));
  const auto id = remove_at(kT0, 0);
  clock_.set(kT0 * 1000);
  auto other = t_->day("2026-03-11");
  ASSERT_TRUE(other);
  ASSERT_TRUE(t_->remove_task("2026-03-11", 0, "Elsewhere"));
  ASSERT_TRUE(t_->restore_task(id));
  // Both removals are inside the window, but one belongs to another day and the other was
  // restored.
  EXPECT_FALSE(last(kT0 + 1));
}

}  // namespace
