/*
 * Runs the weekly and all-time summaries against a test store with a clock the tests set
 * themselves. Each test writes pages on chosen days, moves the clock to the moment of asking, and
 * checks the figures and the exact English sentence. The clock matters twice: it decides when
 * ticked tasks count and which week is the current one.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/store.h"
#include "core/store/summaries.h"
#include "core/testing/days.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

using testing_support::put_day;

class Summaries : public testing_support::StoreTest {
 protected:
  Summaries() : StoreTest("Europe/Berlin", 0) {}
  // The result of resolve_time is dereferenced unchecked, so day and hhmm must be valid. It is
  // multiplied by 1000 for the clock.
  void now(const char* day, const char* hhmm) { clock_.set(*store::resolve_time(hhmm, day) * 1000); }
  // A page written at noon of its own day, so its ticked tasks count then.
  void page(const char* day, const char* body) {
    // Leaves the clock at noon of that day, so a test that asks from another day must call now()
    // again afterwards.
    now(day, "12:00");
    ASSERT_TRUE(put_day(s(), day, body));
  }
};

TEST_F(Summaries, BestDayIsTheEarlierOfEqualDays) {
  page("2026-01-06", "- [x] A\n- [x] B\n");  // a Tuesday
  page("2026-01-08", "- [x] C\n- [x] D\n- [ ] E\n");
  // A Friday in the same week, so the empty date below picks the week of both pages.
  now("2026-01-09", "10:00");
  auto w = s().weekly("");
  ASSERT_TRUE(w) << w.error().text();
  EXPECT_EQ(w->from, "2026-01-05");
  EXPECT_EQ(w->to, "2026-01-11");
  EXPECT_TRUE(w->current);
  // Two ticked tasks on each page make 4, and E is the one left open.
  EXPECT_EQ(w->finished, 4);
  EXPECT_EQ(w->open, 1);
  ASSERT_TRUE(w->best);
  EXPECT_EQ(w->best->name, "Tuesday");
  EXPECT_EQ(w->says, "4 tasks finished this week. Tuesday was the best day, with 2.");
  const auto j = store::to_json(*w);
  EXPECT_EQ(j["days"].size(), 7u);
  EXPECT_EQ(j.begin().key(), "from");

  // A month later the same week is asked for by one of its dates: the figures stand, but the
  // sentence drops "this week".
  now("2026-02-09", "10:00");
  w = s().weekly("2026-01-07");
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->current);
  EXPECT_EQ(w->says, "4 tasks finished. Tuesday was the best day, with 2.");
}

// One page with three open tasks serves all the cases; the clock and the week asked for choose
// among the four sentences.
TEST_F(Summaries, SentencesOfWeeksWithoutFinishedTasks) {
  page("2026-01-06", "- [ ] A\n- [ ] B\n- [ ] C\n");
  struct Case {
    const char* today;
    const char* week;
    const char* says;
  } cases[] = {
      {"2026-01-07", "", "Nothing is finished yet this week. 3 tasks open."},
      {"2026-02-07", "2026-01-06", "Nothing was finished that week. 3 tasks stayed open."},
      {"2026-02-07", "", "A quiet week so far. Nothing is planned or finished yet."},
      {"2026-02-07", "2026-01-20", "A quiet week. Nothing was planned or finished."},
  };
  for (const auto& c : cases) {
    now(c.today, "10:00");
    auto w = s().weekly(c.week);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->says, c.says) << c.today << " " << c.week;
  }
  // Well formed but no real day, since February 2024 ends on the 29th.
  auto bad = s().weekly("2024-02-30");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), store::Error::Kind::Date);
}

// Wednesday 7 January falls in a week from Sunday the 4th with "7". The values "0", "8" and "soon"
// are no weekday and give Monday the 5th.
TEST_F(Summaries, WeekStartsOnTheChosenDay) {
  now("2026-01-07", "10:00");
  struct Case {
    const char* start;
    const char* from;
  } cases[] = {{"7", "2026-01-04"}, {"0", "2026-01-05"}, {"8", "2026-01-05"}, {"soon", "2026-01-05"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(s().set_setting("week_start", c.start));
    auto w = s().weekly("");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->from, c.from) << c.start;
  }
}

// Asks three times as the store grows: empty, with one active day, then with two.
TEST_F(Summaries, AllTime) {
  now("2026-01-05", "10:00");
  auto empty = s().all_time();
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->since);
  EXPECT_TRUE(empty->quiet);
  EXPECT_EQ(empty->says, "Nothing here yet. These numbers grow as you finish tasks.");

  page("2026-01-05", "- [x] A\n- [x] B\n- [ ] C\n");
  auto one = s().all_time();
  ASSERT_TRUE(one);
  EXPECT_EQ(one->since, "2026-01-05");
  EXPECT_EQ(one->active_days, 1);
  EXPECT_EQ(one->finished, 2);
  EXPECT_FALSE(one->quiet);
  EXPECT_EQ(one->says, "2 tasks finished on 1 day since 5 January 2026.");
  // Adds 1 task to the 2 before it on a second day, while since stays at the earlier date.
  page("2026-01-07", "- [x] D\n");
  auto two = s().all_time();
  ASSERT_TRUE(two);
  EXPECT_EQ(two->says, "3 tasks finished on 2 days since 5 January 2026.");
  EXPECT_EQ(store::to_json(*two).begin().key(), "since");
}

}  // namespace
