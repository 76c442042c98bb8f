/*
 * Exercises the evening view and the two ways to close a day: close_day only remembers it, while
 * close_move also carries its open tasks to the next day. Tests write pages, then pass the moment
 * to act at as an argument, so the fixture's noon clock does not decide the outcome. They read
 * back the pages, the task rows and the `closed_day` setting. That one setting links the calls: it
 * ends the offer for its day and only ever moves forward.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/evening.h"
#include "core/store/store.h"
#include "core/testing/days.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {
namespace evening_test {

using testing_support::live_row;
using testing_support::page_of;
using testing_support::put_day;

constexpr const char* kToday = "2024-05-13";
constexpr const char* kTomorrow = "2024-05-14";
// Four tasks are open. Outline is done under an open parent, and Post office is open under a done
// one, so the page covers both mixed cases of carrying.
constexpr const char* kPage =
    "- [x] Done alone\n"
    "- [ ] Report\n"
    "  - [x] Outline\n"
    "  - [ ] Draft\n"
    "- [x] Errands\n"
    "  - [ ] Post office\n"
    "- [ ] Call Ann\n";

class Evening : public testing_support::StoreTest {
 protected:
  Evening() : StoreTest("Europe/Warsaw", 1'715'594'400'000) {}  // 2024-05-13 12:00 in Warsaw
  // Turns a clock time on a day into the instant the store calls take. The result is dereferenced
  // at once, so only valid times may be passed.
  std::int64_t at(const char* hhmm, const char* day = kToday) { return *store::resolve_time(hhmm, day); }
};

// From 17:00 the reminder no longer matters. Before that it must be on and its time reached: at
// 16:30 a reminder for 16:00 offers and one for 16:45 does not. The time "soon" cannot be
// resolved, so it brings no early offer.
TEST_F(Evening, OfferFollowsTheHourTheReminderAndTheClosedDay) {
  ASSERT_TRUE(put_day(s(), kToday, "- [ ] One\n"));
  struct Case {
    const char* evening;
    const char* evening_at;
    const char* clock;
    bool offer;
  } cases[] = {
      {"off", "20:00", "16:59", false}, {"off", "20:00", "17:00", true}, {"on", "16:00", "16:30", true},
      {"on", "16:45", "16:30", false},  {"on", "soon", "16:30", false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(s().set_setting("evening", c.evening));
    ASSERT_TRUE(s().set_setting("evening_at", c.evening_at));
    auto view = s().evening(at(c.clock));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->offer, c.offer) << c.evening << " " << c.evening_at << " " << c.clock;
  }
  ASSERT_TRUE(s().close_day(at("18:00")));
  auto view = s().evening(at("18:00"));
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->closed);
  EXPECT_FALSE(view->offer);
  // `closed_day` holds the 13th, which does not close the 14th.
  view = s().evening(at("18:00", kTomorrow));
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->closed);
  EXPECT_FALSE(view->offer);  // no task tomorrow
}

TEST_F(Evening, CloseMoveCarriesOpenTasksWithSubtasksOnce) {
  ASSERT_TRUE(put_day(s(), kToday, kPage));
  // The ids are noted before the move to show later that the same rows changed their day and were
  // not copied.
  const auto report = live_row(s(), kToday, "Report")->id;
  const auto draft = live_row(s(), kToday, "Draft")->id;
  const auto post = live_row(s(), kToday, "Post office")->id;
  auto moved = s().close_move(at("21:00"));
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_EQ(moved->moved, 4);  // Report, Draft, Post office, Call Ann
  EXPECT_EQ(moved->left, 0);
  EXPECT_EQ(page_of(s(), kToday), "- [x] Done alone\n- [x] Errands\n");
  // Outline travels inside Report's block though it is done, and is not counted in the 4. Post
  // office leaves its done parent behind and loses its indent.
  EXPECT_EQ(page_of(s(), kTomorrow),
            "- [ ] Report\n  - [x] Outline\n  - [ ] Draft\n- [ ] Post office\n- [ ] Call Ann\n");
  EXPECT_EQ(live_row(s(), kTomorrow, "Report")->id, report);
  EXPECT_EQ(live_row(s(), kTomorrow, "Draft")->id, draft);
  EXPECT_EQ(live_row(s(), kTomorrow, "Post office")->id, post);
  EXPECT_EQ(**s().setting("closed_day"), kToday);

  // Again: nothing is left to move and nothing is doubled.
  auto again = s().close_move(at("21:05"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->moved, 0);
  EXPECT_EQ(page_of(s(), kTomorrow),
            "- [ ] Report\n  - [x] Outline\n  - [ ] Draft\n- [ ] Post office\n- [ ] Call Ann\n");
}

// Two connections close the same day at once. Either may come first, so only the sum is fixed: a
// task carried by one call is no longer open for the other.
TEST_F(Evening, TwoProcessesClosingAtOnceMoveEachTaskOnce) {
  ASSERT_TRUE(put_day(s(), kToday, kPage));
  auto other = db_.open_again();
  ASSERT_TRUE(other);
  const std::int64_t when = at("21:00");
  // Each thread assigns its own result, and both are read only after the joins.
  store::Result<store::Moved> a = store::Moved{}, b = store::Moved{};
  std::thread first([&] { a = s().close_move(when); });
  std::thread second([&] { b = other->close_move(when); });
  first.join();
  second.join();
  ASSERT_TRUE(a) << a.error().text();
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ(a->moved + b->moved, 4);
  EXPECT_EQ(page_of(s(), kTomorrow),
            "- [ ] Report\n  - [x] Outline\n  - [ ] Draft\n- [ ] Post office\n- [ ] Call Ann\n");
  // Five rows: the four open tasks and the finished Outline. A task moved twice would raise the
  // count.
  EXPECT_EQ(*s().db().query_int("SELECT count(*) FROM task WHERE date = ?1 AND removed_at IS NULL", kTomorrow), 5);
}

TEST_F(Evening, CloseDayWritesOnce) {
  // The day has no page here. Closing needs no task, though the offer does.
  ASSERT_TRUE(s().close_day(at("21:00")));
  EXPECT_EQ(**s().setting("closed_day"), kToday);
  EXPECT_TRUE(*store::evening::closed(s(), kToday));
  EXPECT_FALSE(*store::evening::closed(s(), kTomorrow));
}

// Opened at 23:59 on the 13th, answered after midnight: the dialog names
// the day it listed, and that day is the one moved and closed.
TEST_F(Evening, TheShownDayIsTheOneClosedAfterMidnight) {
  ASSERT_TRUE(put_day(s(), kToday, "- [ ] Report\n- [ ] Call Ann\n"));
  ASSERT_TRUE(put_day(s(), kTomorrow, "- [ ] Swim\n"));
  // Five seconds into the 14th. Without the named day, the calls below would act on the 14th and
  // carry its tasks to the 15th.
  const std::int64_t late = at("00:00", kTomorrow) + 5;
  auto view = s().evening(late, kToday);
  ASSERT_TRUE(view) << view.error().text();
  EXPECT_EQ(view->date, kToday);
  EXPECT_EQ(view->tomorrow, kTomorrow);
  EXPECT_EQ(view->open.size(), 2u);
  auto moved = s().close_move(late, kToday);
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_EQ(moved->moved, 2);
  EXPECT_EQ(page_of(s(), kToday), "");
  EXPECT_EQ(page_of(s(), kTomorrow), "- [ ] Swim\n- [ ] Report\n- [ ] Call Ann\n");
  EXPECT_EQ(page_of(s(), "2024-05-15"), "");
  // close_move has already recorded this day, so close_day finds it stored and succeeds without
  // writing.
  ASSERT_TRUE(s().close_day(late, kToday));
  EXPECT_EQ(**s().setting("closed_day"), kToday);
  EXPECT_FALSE(*store::evening::closed(s(), kTomorrow));
}

// Closing the 13th after the 14th succeeds but leaves the setting alone, since a stored day equal
// to or later than the one being closed is kept. The open task of the 13th is still carried.
TEST_F(Evening, AnEarlierDayClosedLateNeverReopensALaterOne) {
  ASSERT_TRUE(put_day(s(), kToday, "- [ ] Report\n"));
  const std::int64_t next = at("21:00", kTomorrow);
  ASSERT_TRUE(s().close_day(next));
  ASSERT_TRUE(s().close_day(next, kToday));
  EXPECT_EQ(**s().setting("closed_day"), kTomorrow);
  auto moved = s().close_move(next, kToday);
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_EQ(moved->moved, 1);
  EXPECT_EQ(**s().setting("closed_day"), kTomorrow);
}

TEST_F(Evening, ADayNotBegunOrNoDateIsRefusedAndNothingMoves) {
  ASSERT_TRUE(put_day(s(), kToday, "- [ ] Report\n"));
  const std::int64_t now = at("21:00");
  struct Case {
    const char* day;
    // 2024-02-30 has the right shape but does not exist. The date is checked before it is compared
    // with today, so it gets the date message.
    const char* says;
  } cases[] = {
      {kTomorrow, "That day has not begun yet."},
      {"2024-02-30", "\"2024-02-30\" is not a date. Use YYYY-MM-DD."},
      {"13.05.2024", "\"13.05.2024\" is not a date. Use YYYY-MM-DD."},
  };
  for (const auto& c : cases) {
    auto moved = s().close_move(now, c.day);
    ASSERT_FALSE(moved) << c.day;
    EXPECT_EQ(moved.error().text(), c.says);
    auto closed = s().close_day(now, c.day);
    ASSERT_FALSE(closed) << c.day;
    EXPECT_EQ(closed.error().text(), c.says);
    EXPECT_FALSE(s().evening(now, c.day)) << c.day;
  }
  EXPECT_EQ(page_of(s(), kToday), "- [ ] Report\n");
  // The read succeeds and holds no value, so none of the refused calls stored a closed day.
  EXPECT_FALSE(*s().setting("closed_day"));
}

}  // namespace evening_test
}  // namespace
