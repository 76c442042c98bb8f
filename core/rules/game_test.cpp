/*
 * Exercises the game rules in two ways. Hand-worked histories are built with the small helpers,
 * which turn text into dates, moments and entries, and their views are compared with figures that
 * can be checked on paper. Random histories then go through the list form, the gathered form and
 * the planned days alone, and each result must equal what `game_oracle` gives for the same facts.
 * The tests share no state beyond the fixture's language, which matters because titles and
 * sentences are compared as text.
 */
#include "core/rules/game.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <random>

#include "core/testing/game_oracle.h"
#include "core/testing/support.h"

namespace {

using game::Date;
using game::Entry;
using game::Moment;
using std::chrono::days;

// The text must be a real date in the strict form: the optional is dereferenced unchecked, so a
// mistyped literal is undefined behaviour and not a failed expectation.
Date D(const char* ymd) { return *game::parse_date(ymd); }

// "YYYY-MM-DD HH:MM" as a local moment.
Moment M(const std::string& text) {
  // Fields are cut at fixed positions, so hours and minutes need two digits each. "2024-01-03
  // 09:30" gives 9 * 3600 + 30 * 60 = 34200 seconds; `std::stoll` reads base ten by default, so
  // the leading zero is harmless.
  return {D(text.substr(0, 10).c_str()), std::stoll(text.substr(11, 2)) * 3600 + std::stoll(text.substr(14, 2)) * 60};
}

// A task of `date` added at `added`, finished at `done` when given.
Entry task(const char* date, const std::string& added, const std::string& done = "", bool routine = false) {
  Entry e{D(date), M(added), std::nullopt, routine};
  // An empty `done` leaves the optional unset, which is how an unfinished task is told from a
  // finished one.
  if (!done.empty()) e.done = M(done);
  return e;
}

game::GameView play(const std::vector<Entry>& entries, const std::string& now,
                    const std::set<Date>& cleared = {}, const std::vector<std::pair<Date, std::int64_t>>& focus = {}) {
  // The week starts on Monday here, so index 0 of a view's `week` is a Monday in the tests that
  // use this helper.
  return game::play(entries, cleared, focus, M(now), 1);
}

// Focus only, so that the leaves are exactly `leaves`: up to 120 a day on
// the days before 2024-06-01.
std::vector<std::pair<Date, std::int64_t>> focus_worth(std::uint64_t leaves) {
  // Relies on a focus minute paying one leaf up to 120 a day. 250 leaves become 120 on 31 May, 120
  // on 30 May and 10 on 29 May; 0 gives an empty list. A larger part per day would be capped and
  // the total would fall short.
  std::vector<std::pair<Date, std::int64_t>> out;
  for (Date day = D("2024-05-31"); leaves > 0; day -= days{1}) {
    std::uint64_t part = std::min<std::uint64_t>(leaves, 120);
    out.push_back({day, std::int64_t(part)});
    leaves -= part;
  }
  return out;
}

// GoogleTest builds a new fixture object for each test, so English is set before the test body
// runs, whatever language an earlier test used.
class Game : public ::testing::Test {
  testing_support::LangScope lang_{l10n::Lang::English};
};

TEST_F(Game, Levels) {
  struct Case {
    std::uint64_t leaves;
    int level;
    std::string name;
    std::uint64_t from;
    std::optional<std::uint64_t> to, to_next;
    std::optional<std::string> next;
    std::uint64_t percent;
  };
  // The rows sit on both sides of a level's edge: 99 is still level 1 and 100 opens level 2. The
  // percent is the share of the current level, (150 - 100) / (300 - 100) = 25. It is rounded, not
  // cut: 1099 of 1100 shows 100 although one leaf is still missing. At the top level the optional
  // fields are empty and the percent stays 100.
  const Case cases[] = {
      {0, 1, "Seed", 0, 100, 100, "Shoot", 0},
      {99, 1, "Seed", 0, 100, 1, "Shoot", 99},
      {100, 2, "Shoot", 100, 300, 200, "Sprout", 0},
      {150, 2, "Shoot", 100, 300, 150, "Sprout", 25},
      {6599, 11, "Panda Elder", 5500, 6600, 1, "Bamboo Sage", 100},
      {6600, 12, "Bamboo Sage", 6600, std::nullopt, std::nullopt, std::nullopt, 100},
      {9000, 12, "Bamboo Sage", 6600, std::nullopt, std::nullopt, std::nullopt, 100},
  };
  for (const Case& c : cases) {
    auto v = play({}, "2024-06-01 12:00", {}, focus_worth(c.leaves));
    EXPECT_EQ(v.leaves, c.leaves);
    EXPECT_EQ(v.level, c.level) << c.leaves;
    EXPECT_EQ(v.level_name, c.name) << c.leaves;
    EXPECT_EQ(v.level_from, c.from) << c.leaves;
    EXPECT_EQ(v.level_to, c.to) << c.leaves;
    EXPECT_EQ(v.to_next, c.to_next) << c.leaves;
    EXPECT_EQ(v.next_level_name, c.next) << c.leaves;
    EXPECT_EQ(v.level_percent, c.percent) << c.leaves;
  }
}

TEST_F(Game, NothingAtAll) {
  auto v = play({}, "2024-01-03 09:00");  // a Wednesday
  EXPECT_EQ(v.leaves, 0u);
  EXPECT_EQ(v.level_name, "Seed");
  EXPECT_EQ(v.streak, 0u);
  EXPECT_EQ(v.mood, "sleep");
  EXPECT_EQ(v.says, "I'm hungry! Add today's first task.");
  for (const auto& b : v.badges) EXPECT_EQ(b.have, 0u) << b.title;
  ASSERT_EQ(v.badges.size(), 12u);
  EXPECT_EQ(v.badges[0].title, "First Leaf");
  EXPECT_EQ(v.badges[11].title, "Wayfarer");
  // Monday and Tuesday are already past, yet they are "ahead" and not "missed": with no planned
  // day at all there is nothing to have missed.
  const std::vector<std::pair<std::string, std::string>> week = {
      {"2024-01-01", "ahead"}, {"2024-01-02", "ahead"}, {"2024-01-03", "today"}, {"2024-01-04", "ahead"},
      {"2024-01-05", "ahead"}, {"2024-01-06", "ahead"}, {"2024-01-07", "ahead"}};
  EXPECT_EQ(v.week, week);
  auto j = game::to_json(v);
  // The pages receive the keys in a fixed order, so the first and the last key are checked as well
  // as the values; each week entry has to come out as a two-element array.
  EXPECT_EQ(j.begin().key(), "leaves");
  EXPECT_TRUE(j["level_to"] == 100);
  EXPECT_EQ(j["week"][2].dump(), R"(["2024-01-03","today"])");
  EXPECT_EQ((--j.end()).key(), "says");
}

// The leaves of single days, as the rules' examples give them.
TEST_F(Game, DayLeaves) {
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::string now;
    std::uint64_t today_leaves, steps;
    bool chest;
    std::string mood;
  };
  std::vector<Entry> twelve, thirteen;
  // Twelve equal tasks go to one list and the thirteenth to the other, which then gets a copy of
  // the twelve. The two lists thus differ by exactly one finished task.
  for (int i = 0; i < 13; ++i) {
    (i < 12 ? twelve : thirteen).push_back(task("2024-01-03", "2023-12-01 12:00", "2024-01-03 15:00", true));
  }
  thirteen.insert(thirteen.end(), twelve.begin(), twelve.end());
  // In the first row the 09:00 task meets that date's third quest, "Add a task before 10:00", so
  // all three quests are complete and the chest opens. The routine rows complete only the
  // finishing quest, and the panda sleeps because nothing was planned. Leaves and steps both stop
  // at twelve finished tasks.
  const Case cases[] = {
      {"3 added (one early), 3 finished, early quest",
       {task("2024-01-02", "2024-01-02 09:00", "2024-01-02 13:00"), task("2024-01-02", "2024-01-02 11:00", "2024-01-02 13:00"),
        task("2024-01-02", "2024-01-02 11:00", "2024-01-02 13:00")},
       "2024-01-02 18:00", 135, 3, true, "cheer"},
      // 120 for finishing and 20 for the quest "Finish 3 tasks".
      {"twelve finished routine tasks", twelve, "2024-01-03 18:00", 140, 12, false, "sleep"},
      {"the thirteenth adds nothing", thirteen, "2024-01-03 18:00", 140, 12, false, "sleep"},
  };
  for (const Case& c : cases) {
    auto v = play(c.entries, c.now);
    EXPECT_EQ(v.today_leaves, c.today_leaves) << c.what;
    EXPECT_EQ(v.steps, c.steps) << c.what;
    EXPECT_EQ(v.chest, c.chest) << c.what;
    EXPECT_EQ(v.mood, c.mood) << c.what;
  }
}

TEST_F(Game, ThirdQuestByDate) {
  // Four dates in a row give four different quests. 2024-01-01 is day 19723 and 1969-12-31 is day
  // -1; divided by 4 both leave 3 if the remainder is kept from going negative, while plain `%`
  // gives -1 for the second. The last row guards dates before 1970.
  const std::pair<const char*, const char*> cases[] = {
      {"2024-01-01", "Finish a task before noon"},
      {"2024-01-02", "Add a task before 10:00"},
      {"2024-01-03", "Plan a task for a later day"},
      {"2024-01-04", "Finish a task left from an earlier day"},
      {"1969-12-31", "Finish a task before noon"},
  };
  for (const auto& [date, title] : cases) {
    // An empty tally is enough, since the titles are expected to follow from the date alone.
    auto q = game::quests(D(date), {});
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0].title, "Add 3 tasks");
    EXPECT_EQ(q[1].title, "Finish 3 tasks");
    EXPECT_EQ(q[2].title, title) << date;
  }
}

// Planned days in a row and what one or two gaps do to the streak.
TEST_F(Game, Streaks) {
  struct Case {
    int planned;  // days in a row, the last `gap` + 1 days before today
    int gap;      // unplanned days between them and today
    bool today;   // today planned too
    std::uint64_t streak, best, rests;
  };
  // Seven planned days earn one rest, and no more than two are held: 21 days still show 2. An
  // unplanned day spends a rest and keeps the streak, so 7 days with a gap of 1 stay at 7 with no
  // rest left, while a gap of 2 drops the streak to 0 and leaves the best at 7. Today not being
  // planned yet costs nothing.
  const Case cases[] = {
      {7, 0, false, 7, 7, 1},   {6, 0, true, 7, 7, 1},    {7, 1, false, 7, 7, 0},
      {7, 2, false, 0, 7, 0},   {14, 0, false, 14, 14, 2}, {21, 0, false, 21, 21, 2},
      {1, 0, false, 1, 1, 0},   {2, 0, false, 2, 2, 0},    {14, 2, false, 14, 14, 0},
  };
  const Date today = D("2024-03-15");
  for (const Case& c : cases) {
    std::vector<Entry> entries;
    auto plan = [&](Date day) {
      const std::string ymd = game::format_date(day);
      // Added on its own day, so that each task plans one day only; a task added earlier would
      // plan the day of adding too.
      entries.push_back(task(ymd.c_str(), ymd + " 12:00"));
    };
    // With 7 planned and a gap of 1 before 15 March, this plans 7 to 13 March and leaves the 14th
    // empty.
    for (int i = 0; i < c.planned; ++i) plan(today - days{c.gap + c.planned - i});
    if (c.today) plan(today);
    auto v = play(entries, "2024-03-15 12:00");
    EXPECT_EQ(v.streak, c.streak) << c.planned << "/" << c.gap;
    EXPECT_EQ(v.best_streak, c.best) << c.planned << "/" << c.gap;
    EXPECT_EQ(v.rests, c.rests) << c.planned << "/" << c.gap;
  }
}

TEST_F(Game, WhatThePandaSays) {
  auto planned_yesterday_and_before = std::vector<Entry>{task("2024-01-01", "2024-01-01 12:00"),
                                                         task("2024-01-02", "2024-01-02 12:00")};
  const Entry routine_today = task("2024-01-03", "2024-01-03 00:05", "", true);
  auto with_routine_today = planned_yesterday_and_before;
  with_routine_today.push_back(routine_today);
  // Added at 10:15, too late for the quest "Add a task before 10:00", so these three tasks
  // complete only the adding quest.
  auto three_added = [](const char* day, const char* done1 = "") {
    std::string d = day;
    return std::vector<Entry>{task(day, d + " 10:15", done1), task(day, d + " 10:15"), task(day, d + " 10:15")};
  };
  auto all_noon = three_added("2024-01-01");
  // Finished after noon, which leaves the third quest of 2024-01-01, "Finish a task before noon",
  // open. At 12:30 the panda is expected to praise the day and not to name that quest as the next
  // one.
  for (auto& e : all_noon) e.done = M("2024-01-01 13:00");
  auto all_done = three_added("2024-01-03");
  // The task for the next day completes the quest of 2024-01-03, "Plan a task for a later day".
  // The loop below replaces its finishing time along with the others.
  all_done.push_back(task("2024-01-04", "2024-01-03 10:00", "2024-01-03 11:00"));
  for (auto& e : all_done) e.done = M("2024-01-03 13:00");
  struct Case {
    std::vector<Entry> entries;
    std::string now;
    std::set<Date> cleared;
    std::string says;
  };
  // The rows go from an empty day to one with every quest done. They also fix what wins: a cleared
  // day changes the sentence for the very same tasks, and a streak is mentioned only where there
  // are earlier planned days to keep.
  const Case cases[] = {
      {{}, "2024-01-03 09:00", {}, "I'm hungry! Add today's first task."},
      {planned_yesterday_and_before, "2024-01-03 09:00", {}, "I'm hungry! Add today's first task to keep our 2-day streak."},
      // What a routine handed out is a task on the page, though it plans
      // nothing: the panda asks for one of the user's own.
      {{routine_today}, "2024-01-03 09:00", {}, "I'm hungry! Add a task of your own for today."},
      {with_routine_today, "2024-01-03 09:00", {}, "I'm hungry! Add a task of your own today to keep our 2-day streak."},
      {{task("2024-01-03", "2024-01-03 09:00")}, "2024-01-03 09:00", {}, "Yum. Add 2 more tasks for 20 leaves."},
      {three_added("2024-01-02"), "2024-01-02 10:30", {}, "Next quest: Finish 3 tasks."},
      {all_noon, "2024-01-01 12:30", {}, "Lovely work today. One leaf at a time."},
      {all_noon, "2024-01-01 12:30", {D("2024-01-01")}, "All done! What shall we plan for tomorrow?"},
      {all_done, "2024-01-03 14:00", {}, "Every quest done. What a day!"},
  };
  for (const Case& c : cases) EXPECT_EQ(play(c.entries, c.now, c.cleared).says, c.says) << c.now;
  // The same facts are played again because the sentence is made in the language in force at the
  // call. The scope lasts to the end of the test, and the German one below is laid over it.
  testing_support::LangScope polish(l10n::Lang::Polish);
  EXPECT_EQ(play(three_added("2024-01-02"), "2024-01-02 10:30").says, "Następne wyzwanie: „Ukończ 3 zadania”.");
  EXPECT_EQ(play(with_routine_today, "2024-01-03 09:00").says,
            "Jestem głodna! Dodaj na dziś własne zadanie, żeby utrzymać naszą serię 2 dni.");
  testing_support::LangScope german(l10n::Lang::German);
  EXPECT_EQ(play({routine_today}, "2024-01-03 09:00").says, "Ich hab Hunger! Füge für heute eine eigene Aufgabe hinzu.");
}

TEST_F(Game, RoutineAheadAndRescued) {
  // A routine task plans nothing and adds nothing, but its finishing counts.
  auto v = play({task("2024-01-03", "2024-01-03 08:00", "2024-01-03 09:00", true)}, "2024-01-03 18:00");
  EXPECT_FALSE(v.planned_today);
  EXPECT_EQ(v.quests[0].have, 0u);
  EXPECT_EQ(v.quests[1].have, 1u);
  EXPECT_EQ(v.steps, 1u);
  EXPECT_EQ(v.badges[5].have, 1u);  // Harvester
  // Added on Monday for Wednesday: Monday plans ahead, both days are planned.
  v = play({task("2024-01-03", "2024-01-01 12:00")}, "2024-01-01 18:00");
  // Badges are read by position, so a change in their order breaks these checks even when the
  // counts are right.
  EXPECT_EQ(v.badges[7].have, 1u);  // Forecaster
  EXPECT_EQ(v.week[0].second, "planned");
  EXPECT_EQ(v.week[1].second, "ahead");
  EXPECT_EQ(v.week[2].second, "planned");
  // Added yesterday, finished today: rescued (today's third quest).
  v = play({task("2024-01-03", "2024-01-03 12:00", "2024-01-04 09:00")}, "2024-01-04 18:00");
  EXPECT_EQ(v.quests[2].title, "Finish a task left from an earlier day");
  EXPECT_EQ(v.quests[2].have, 1u);
  // A day missed between the first planned day and today.
  v = play({task("2024-01-01", "2024-01-01 12:00")}, "2024-01-03 18:00");
  // Unlike the empty history above, there is a planned day before this one, so the empty Tuesday
  // counts as missed.
  EXPECT_EQ(v.week[1].second, "missed");
}

TEST_F(Game, Seasons) {
  // 16 tasks done in the week of 2024-01-01, planned on 4 or 5 days.
  auto week = [](int planned_days) {
    std::vector<Entry> e;
    for (int i = 0; i < 16; ++i) {
      // Spreads the 16 tasks in turn: four on each of 4 days, or four on the first and three on
      // each of the others for 5 days. The text has room for a single digit, so `planned_days`
      // must not pass 9.
      const std::string day = "2024-01-0" + std::to_string(1 + i % planned_days);
      e.push_back(task(day.c_str(), day + " 09:00", day + " 17:00"));
    }
    return e;
  };
  auto four = game::season(week(4), false, D("2024-01-03"), 1);
  EXPECT_EQ(four.from, "2024-01-01");
  EXPECT_EQ(four.to, "2024-01-07");
  EXPECT_EQ(four.done, 16u);
  EXPECT_EQ(four.planned, 4u);
  // 16 finished tasks pass all three weekly goals of 5, 10 and 15, yet 4 planned days miss the
  // planned goal of 5, which costs one star: 2 * 15 = 30 leaves. The fifth day below brings the
  // third star and 45.
  EXPECT_EQ(four.stars, 2u);
  EXPECT_EQ(four.earned, 30u);
  auto five = game::season(week(5), false, D("2024-01-07"), 1);
  EXPECT_EQ(five.stars, 3u);
  EXPECT_EQ(five.earned, 45u);
  // The tasks that earn a full week earn nothing as a month, so the two kinds of span cannot share
  // their goals.
  auto month = game::season(week(5), true, D("2024-01-20"), 1);
  EXPECT_EQ(month.from, "2024-01-01");
  EXPECT_EQ(month.to, "2024-01-31");
  EXPECT_EQ(month.stars, 0u);
  EXPECT_EQ(game::to_json(five).dump(),
            R"({"from":"2024-01-01","to":"2024-01-07","done":16,"planned":5,"planned_goal":5,"stars":3,)"
            R"("per_star":15,"earned":45,"goals":[5,10,15]})");
}

TEST_F(Game, SpanBounds) {
  struct Case {
    bool month;
    const char* date;
    int week_start;
    const char* first;
    const char* last;
  };
  // The same Sunday ends a week that starts on Monday and opens one that starts on Sunday. The
  // other rows cross a year's end, take the 29 days of a leap February and end a month in
  // December.
  const Case cases[] = {
      {false, "2024-01-03", 1, "2024-01-01", "2024-01-07"}, {false, "2024-01-07", 1, "2024-01-01", "2024-01-07"},
      {false, "2024-01-07", 7, "2024-01-07", "2024-01-13"}, {false, "2024-01-06", 7, "2023-12-31", "2024-01-06"},
      {true, "2024-02-10", 1, "2024-02-01", "2024-02-29"},  {true, "2023-12-31", 1, "2023-12-01", "2023-12-31"},
  };
  for (const Case& c : cases) {
    auto [first, last] = game::Span::bounds(c.month, D(c.date), c.week_start);
    EXPECT_EQ(game::format_date(first), c.first) << c.date;
    EXPECT_EQ(game::format_date(last), c.last) << c.date;
  }
  // A well-formed text for a day that does not exist is refused, and so is a month without its
  // leading zero.
  EXPECT_FALSE(game::parse_date("2024-02-30"));
  EXPECT_FALSE(game::parse_date("2024-2-03"));
}

TEST_F(Game, ClearedDaysAndFocusPay) {
  // The cleared 5 January lies after now and must not pay yet, so only one of the two cleared days
  // adds its 30 leaves.
  auto v = play({}, "2024-01-03 12:00", {D("2024-01-02"), D("2024-01-05")},
                {{D("2024-01-03"), 150}, {D("2024-01-02"), 20}});
  // 120 capped + 20 + one cleared day up to today.
  EXPECT_EQ(v.leaves, 120u + 20u + 30u);
  // The cap of 120 applies to leaves only: the minutes of today stay 150, and the badge below
  // counts 150 + 20 = 170.
  EXPECT_EQ(v.focus_today, 150u);
  EXPECT_EQ(v.badges[9].have, 1u);   // Panda Magnet
  EXPECT_EQ(v.badges[10].have, 170u);  // Calm Mind
}

// Random histories: the entries gathered one at a time (in any order, with
// focus before, between or after them) give the very view and seasons of
// the first algorithm over the whole list.
TEST_F(Game, GatheredFactsGiveTheSameViewAsTheWholeList) {
  // A fixed seed makes a failing round repeatable with the same build. The standard does not fix
  // how a distribution draws its numbers, so another library may see other histories; adding or
  // moving a `pick` changes all draws after it.
  std::mt19937_64 rng(20240601);
  auto pick = [&](std::int64_t lo, std::int64_t hi) { return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng); };
  const Date base = D("2024-03-01");
  int answered = 0, long_ones = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    // Two rounds in three stay within 40 days, dense enough for streaks to form; the rest spread
    // over up to 400 days, where gaps are common.
    const std::int64_t span = pick(1, round % 3 == 0 ? 400 : 40);
    std::vector<Entry> entries;
    const int n = static_cast<int>(pick(0, 120));
    for (int i = 0; i < n; ++i) {
      Entry e;
      e.added = {base + days{pick(0, span)}, pick(0, 86'399)};
      // Mostly on or after the day it was added, sometimes before.
      e.date = e.added.date + days{pick(-3, 10)};
      // About two tasks in three are finished, some of them dated the day before they were added.
      // Such odd rows are kept on purpose: both sides must agree on them too.
      if (pick(0, 2) > 0) e.done = Moment{e.added.date + days{pick(-1, 12)}, pick(0, 86'399)};
      e.routine = pick(0, 4) == 0;
      entries.push_back(e);
      // Neighbours that share their days, as rows of one day do.
      for (std::int64_t k = pick(0, 3); k > 0; --k) entries.push_back(e);
    }
    std::set<Date> cleared;
    for (std::int64_t k = pick(0, 20); k > 0; --k) cleared.insert(base + days{pick(-5, span + 5)});
    std::vector<std::pair<Date, std::int64_t>> focus;
    // Negative minutes and zero are drawn as well, so the handling of sessions without real length
    // is compared.
    for (std::int64_t k = pick(0, 30); k > 0; --k) focus.emplace_back(base + days{pick(-2, span + 2)}, pick(-5, 200));
    // Now may fall before, among or after the entries, so some histories lie partly or wholly in
    // the future.
    const Moment now{base + days{pick(-5, span + 5)}, pick(0, 86'399)};
    const int week_start = static_cast<int>(pick(1, 7));

    const auto expected = game::to_json(game_oracle::play(entries, cleared, focus, now, week_start));
    EXPECT_EQ(game::to_json(game::play(entries, cleared, focus, now, week_start)), expected);

    // Gathered in another order, focus mixed in.
    std::vector<Entry> shuffled = entries;
    // Shuffling breaks up the runs of equal neighbours. The list above mostly repeats the last
    // day, while this order keeps switching days, so a day kept from the previous row and wrongly
    // reused would show here.
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    game::History history;
    std::size_t f = 0;
    for (const Entry& e : shuffled) {
      history.add(e);
      // The comma keeps `++f` under the `if`, so a session is passed over only once it has been
      // added. The loop after this one adds those still left, each exactly once.
      if (f < focus.size() && pick(0, 3) == 0) history.add_focus(focus[f].first, focus[f].second), ++f;
    }
    for (; f < focus.size(); ++f) history.add_focus(focus[f].first, focus[f].second);
    // Routine tasks count here: on a day that holds only those, the panda asks for a task "of your
    // own", and leaving them out would change the sentence.
    const bool tasks_today = std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.date == now.date; });
    EXPECT_EQ(game::to_json(game::play(history, cleared, now, week_start, tasks_today)), expected);

    // The streak from the planned days alone.
    game::Planned planned;
    for (const Entry& e : shuffled)
      if (!e.routine) planned.add(e.date, e.added.date);
    const std::uint64_t streak = game_oracle::play(entries, cleared, focus, now, week_start).streak;
    EXPECT_EQ(planned.streak(now.date), streak);
    // From the tasks of the last days alone, when three of them in a row
    // were not planned.
    for (std::int64_t back : {3, 5, 12, 40}) {
      // The window reaches from a few days to well over a month back. No more than two rests can
      // be held, so three unplanned days in a row end any streak, and what lies before them cannot
      // change the answer.
      const Date from = now.date - days{back};
      game::Planned recent;
      for (const Entry& e : shuffled)
        if (!e.routine && e.date >= from) recent.add(e.date, e.added.date);
      // An empty answer is accepted, as many windows hold no three such days; a given answer has
      // to match the streak of the whole history.
      if (auto since = recent.streak_since(from, now.date)) {
        EXPECT_EQ(*since, streak) << back;
        ++answered;
        if (*since >= 2) ++long_ones;
      }
    }

    for (bool month : {false, true}) {
      // Reaches up to ten days outside the history, so weeks and months with few or no tasks are
      // compared too.
      const Date at = base + days{pick(-10, span + 10)};
      const auto season = game::to_json(game_oracle::season(entries, month, at, week_start));
      EXPECT_EQ(game::to_json(game::season(entries, month, at, week_start)), season);
      EXPECT_EQ(game::to_json(game::season(history, month, at, week_start)), season);
    }
  }
  // Without these two counts the loop would pass even if `streak_since` answered nothing every
  // time, or answered only for streaks too short to tell much.
  EXPECT_GT(answered, 100);
  EXPECT_GT(long_ones, 10);
}

}  // namespace
