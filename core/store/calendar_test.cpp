/*
 * Tests Store::calendar and Store::upcoming on a store whose clock stands at one morning, so that
 * past, today and future are fixed. Routines are added through the fixture, and the tests then
 * check which days list them as still to come.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/store/day.h"
#include "core/store/routines.h"
#include "core/store/store.h"
#include "core/testing/routine_fixture.h"

namespace {

using testing_support::RoutineStore;

class Calendar : public ::testing::Test {
 protected:
  // Null means the calendar left the day out, having no tasks, no removed open ones and nothing
  // upcoming. The pointer is into `cells` and lasts as long as it.
  const store::CalendarDay* cell(const std::vector<store::CalendarDay>& cells, const std::string& date) {
    for (const auto& c : cells)
      if (c.date == date) return &c;
    return nullptr;
  }

  // Tuesday 10 March 2026.
  RoutineStore r_{"America/St_Johns", "2026-03-10 10:00"};
};

TEST_F(Calendar, AtMostSixtyTwoDaysAfterTheFirst) {
  // 30 days to 31 March, 30 more to 30 April and 2 to 2 May make 62; the next day makes 63.
  EXPECT_TRUE(r_.s().calendar("2026-03-01", "2026-05-02"));
  EXPECT_EQ(r_.s().calendar("2026-03-01", "2026-05-03").error().text(), "Choose a range of at most 62 days.");
  EXPECT_EQ(r_.s().calendar("2026-03-01", "2026-02-30").error().text(),
            "\"2026-02-30\" is not a date. Use YYYY-MM-DD.");
  // The difference is -4, which passes the length check, and the result is an empty list, not an
  // error.
  auto backwards = r_.s().calendar("2026-03-05", "2026-03-01");
  ASSERT_TRUE(backwards);
  EXPECT_TRUE(backwards->empty());
}

TEST_F(Calendar, FutureDaysShowTheRoutinesStillToCome) {
  r_.add("Stretch", R"({"unit":"day","start":"2026-03-01"})", "7:05", 15);
  r_.add("Water the plants", R"({"unit":"week","weekdays":[1],"start":"2026-03-01"})");
  auto cells = r_.s().calendar("2026-03-09", "2026-03-16");
  ASSERT_TRUE(cells);
  // Today's routine is handed out, not planned.
  const auto* today = cell(*cells, "2026-03-10");
  ASSERT_TRUE(today);
  EXPECT_EQ(today->tasks.size(), 1u);
  EXPECT_TRUE(today->upcoming.empty());
  EXPECT_FALSE(cell(*cells, "2026-03-09"));  // the past shows tasks only
  const auto* monday = cell(*cells, "2026-03-16");
  ASSERT_TRUE(monday);
  // 7:05 is 7 * 60 + 5 = 425. The second routine was added without a time or a length, so it has
  // no start and 30 minutes.
  EXPECT_EQ(monday->upcoming, (std::vector<store::Upcoming>{{"Stretch", 425, 15}, {"Water the plants", std::nullopt, 30}}));
  nlohmann::ordered_json j = *monday;
  EXPECT_EQ(j["upcoming"][1].dump(), R"({"text":"Water the plants","start":null,"minutes":30})");
  EXPECT_EQ(r_.s().upcoming("2026-03-16").value(), (std::vector<std::string>{"Stretch", "Water the plants"}));
  // Today and earlier days give an empty list, even though the routine falls on them.
  EXPECT_TRUE(r_.s().upcoming("2026-03-10").value().empty());
  EXPECT_TRUE(r_.s().upcoming("2026-03-01").value().empty());
}

TEST_F(Calendar, ATaskWithTheRoutinesTextOrASkipTakesItsPlace) {
  const auto id = r_.add("Stretch", R"({"unit":"day","start":"2026-03-01"})");
  // The match is by the task's text alone.
  r_.page("2026-03-12", "- [ ] Stretch\n");
  ASSERT_TRUE(r_.s().skip_routine_day(id, "2026-03-13"));
  auto cells = r_.s().calendar("2026-03-11", "2026-03-14");
  ASSERT_TRUE(cells);
  EXPECT_EQ(cell(*cells, "2026-03-11")->upcoming.size(), 1u);
  EXPECT_TRUE(cell(*cells, "2026-03-12")->upcoming.empty());
  const auto* skipped = cell(*cells, "2026-03-13");
  ASSERT_TRUE(skipped);
  EXPECT_TRUE(skipped->upcoming.empty());
  // The skip counts as a removed task still open, which keeps the day in the list.
  EXPECT_EQ(skipped->fallen, 1);
}

TEST_F(Calendar, ALimitOfTimesEndsTheUpcomingDays) {
  r_.add("Course", R"({"unit":"day","every":2,"times":4,"start":"2026-03-06"})");
  // The range starts after three of the four times, and these must still be counted.
  auto cells = r_.s().calendar("2026-03-11", "2026-03-20");
  ASSERT_TRUE(cells);
  std::vector<std::string> days;
  for (const auto& c : *cells)
    if (!c.upcoming.empty()) days.push_back(c.date);
  // 6, 8, 10 (today) and 12 March.
  EXPECT_EQ(days, std::vector<std::string>{"2026-03-12"});
}

}  // namespace
