/*
 * Puts pages on days before 10 June 2026, asks the store for the review at a fixed moment and
 * compares the day offered, the pages after a move and the setting review_shown. Calls come in the
 * order a user would cause them: review shows a day, then review_move or review_done records the
 * answer, after which that date has nothing more to show.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/md/md.h"
#include "core/store/day.h"
#include "core/store/routines.h"
#include "core/store/store.h"
#include "core/testing/routine_fixture.h"

namespace {
namespace review_test {

using testing_support::RoutineStore;

// Wednesday 10 June 2026, 09:00 in Warsaw.
constexpr const char* kNow = "2026-06-10 09:00";
// Must stay the local date of kNow in Warsaw: review_day works it out from at(), and the tests
// compare with it.
constexpr const char* kToday = "2026-06-10";

class Review : public ::testing::Test {
 protected:
  std::int64_t at() { return RoutineStore::instant(kNow); }
  std::vector<std::string> texts(const std::vector<md::Task>& tasks) {
    std::vector<std::string> out;
    for (const auto& t : tasks) out.push_back(t.text);
    return out;
  }

  RoutineStore r_{"Europe/Warsaw", kNow};
};

TEST_F(Review, OffersTheMostRecentDayWithOpenTasks) {
  r_.page("2026-06-05", "- [ ] Old one\n");
  r_.page("2026-06-07", "- [ ] Call Anna\n- [x] Shop\n- [ ] Write\n");
  ASSERT_TRUE(r_.s().remove_task("2026-06-07", 2, "Write"));
  auto view = r_.s().review(at());
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->show);
  EXPECT_EQ(view->date, "2026-06-07");
  // The search goes from the newest date back and stops at the first with an open task, so the 5th
  // is not reached; Shop is done and Write is gone from the page.
  EXPECT_EQ(texts(view->tasks), std::vector<std::string>{"Call Anna"});
  nlohmann::ordered_json j = *view;
  EXPECT_EQ(j.begin().key(), "show");

  auto moved = r_.s().review_move(at());
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, (store::Moved{1, 0}));
  EXPECT_EQ(md::tasks(r_.body(kToday)).size(), 1u);
  EXPECT_EQ(r_.body("2026-06-07"), "- [x] Shop\n");
  // Recorded: nothing again until tomorrow, when the window begins at the
  // last review, so the older day is not offered again.
  EXPECT_FALSE(r_.s().review(at())->show);
  auto tomorrow = r_.s().review(RoutineStore::instant("2026-06-11 09:00"));
  ASSERT_TRUE(tomorrow);
  EXPECT_EQ(tomorrow->date, kToday);
}

TEST_F(Review, TheWindowIsAWeekOrSinceTheLastReview) {
  // The window begins at the 3rd, seven days before the 10th: the 2nd falls outside, the 4th
  // inside.
  r_.page("2026-06-02", "- [ ] Eight days ago\n");
  EXPECT_FALSE(r_.s().review(at())->show);
  r_.page("2026-06-04", "- [ ] Six days ago\n");
  EXPECT_EQ(r_.s().review(at())->date, "2026-06-04");
  // A review recorded on the 9th moves the start from the 3rd to the 9th, so the 4th drops out,
  // while the 9th itself still counts.
  ASSERT_TRUE(r_.s().set_setting("review_shown", "2026-06-09"));
  EXPECT_FALSE(r_.s().review(at())->show);
  r_.page("2026-06-09", "- [ ] Yesterday\n");
  EXPECT_EQ(r_.s().review(at())->date, "2026-06-09");
}

TEST_F(Review, RoutineTasksHandedOutAgainTodayStayBehind) {
  r_.add("Stretch", R"({"unit":"day","start":"2026-06-01"})");
  ASSERT_TRUE(r_.s().hand_out("2026-06-09", false, std::nullopt));
  r_.page("2026-06-08", "- [ ] Call Anna\n");
  auto view = r_.s().review(at());
  ASSERT_TRUE(view);
  // The 9th is nearer, but its open task belongs to Stretch, which falls on today as well, so
  // pending passes over that day.
  EXPECT_EQ(view->date, "2026-06-08");
  auto ids = review::handed_out(r_.s(), kToday);
  ASSERT_TRUE(ids);
  // The same routine is listed twice, once by its rule and once from routine_log; open_left only
  // asks whether an id is present, so the repeat does not matter.
  EXPECT_EQ(ids->size(), 2u);  // due today, and handed out today
}

TEST_F(Review, EmptyWhenOffDuringOnboardingAndOnceSeen) {
  r_.page("2026-06-09", "- [ ] Yesterday\n");
  ASSERT_TRUE(r_.s().set_setting("review", "off"));
  EXPECT_FALSE(r_.s().review(at())->show);
  ASSERT_TRUE(r_.s().set_setting("review", "on"));
  ASSERT_TRUE(r_.s().set_setting("onboarded", "0"));
  EXPECT_FALSE(r_.s().review(at())->show);
  ASSERT_TRUE(r_.s().set_setting("onboarded", "1"));
  EXPECT_TRUE(r_.s().review(at())->show);
  ASSERT_TRUE(r_.s().review_done(at()));
  EXPECT_EQ(r_.s().setting("review_shown").value(), kToday);
  EXPECT_FALSE(r_.s().review(at())->show);
}

TEST_F(Review, ATaskThatCannotBeCutOutStaysAndIsCounted) {
  r_.page("2026-06-09", "- [ ] A\n- [ ] B\n\n> - [ ] quoted\n");
  auto moved = r_.s().review_move(at());
  ASSERT_TRUE(moved) << moved.error().text();
  // Three open tasks are found; A and B move, then md::take fails on the quoted one, now at index
  // 0, and it is noted as left: 3 - 1 = 2 moved, 1 stayed.
  EXPECT_EQ(*moved, (store::Moved{2, 1}));
  EXPECT_EQ(md::tasks(r_.body("2026-06-09")).size(), 1u);
  EXPECT_EQ(md::tasks(r_.body(kToday)).size(), 2u);
}

// Shown on the 10th and answered after midnight: the review moves to the
// day it was shown for, and the 10th's own open tasks stay where they are.
TEST_F(Review, AReviewAnsweredAfterMidnightActsOnTheDayItWasShownFor) {
  r_.page("2026-06-09", "- [ ] Letter\n");
  r_.page(kToday, "- [ ] Swim\n");
  const std::int64_t late = RoutineStore::instant("2026-06-11 00:00") + 5;
  auto view = r_.s().review(late, kToday);
  ASSERT_TRUE(view) << view.error().text();
  EXPECT_EQ(view->date, "2026-06-09");
  auto moved = r_.s().review_move(late, kToday);
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_EQ(*moved, (store::Moved{1, 0}));
  EXPECT_EQ(r_.body(kToday), "- [ ] Swim\n- [ ] Letter\n");
  EXPECT_EQ(r_.body("2026-06-11"), "");
  EXPECT_EQ(r_.s().setting("review_shown").value(), kToday);
  // The 11th's own review is still to come, and answering the 10th's again
  // afterwards takes nothing back.
  EXPECT_TRUE(r_.s().review(late)->show);
  ASSERT_TRUE(r_.s().review_done(late));
  // The dates are compared as text: the recorded 2026-06-11 is not before 2026-06-10, so nothing
  // is written.
  ASSERT_TRUE(r_.s().review_done(late, kToday));
  EXPECT_EQ(r_.s().setting("review_shown").value(), "2026-06-11");
  auto refused = r_.s().review_move(at(), "2026-06-11");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "That day has not begun yet.");
}

}  // namespace review_test
}  // namespace

