// The game, its seasons and the world as the store answers them, against
// the first algorithm over the whole list of entries, on random histories
// of adds, ticks, removals, focus sessions and rows written behind the
// store's back (as sync and other programs write them), in a zone with
// clock changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/rules/game.h"
#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/local_time.h"
#include "core/store/store.h"
#include "core/store/summaries.h"
#include "core/testing/game_oracle.h"
#include "core/testing/game_rows.h"
#include "core/testing/store_fixture.h"

namespace {
namespace game_history_test {

using testing_support::ClockScope;
using testing_support::LangScope;
using testing_support::TempStore;
using testing_support::TzScope;

// 2024-03-25 08:00 UTC, a Monday just before the clocks go forward in
// Warsaw's zone at the end of the month.
constexpr std::int64_t kStart = 1'711'353'600;

using testing_support::game_rows::entries_from_the_rows;
using testing_support::game_rows::first_game;

std::string plan_of(store::Connection& db, const std::string& sql) {
  auto q = db.prepare("EXPLAIN QUERY PLAN " + sql);
  EXPECT_TRUE(q) << sql;
  std::string plan;
  while (q) {
    auto more = q->step();
    EXPECT_TRUE(more);
    if (!more || !*more) break;
    plan += q->text(3) + "\n";
  }
  return plan;
}

// The reads across all of history that the game and the progress make go
// through indexes that hold just what they read, never the task rows or
// the day pages; a file without those indexes gets them at its next open.
TEST(GameHistory, TheReadsAcrossAllDaysGoByTheirOwnIndexes) {
  TempStore ts;
  const struct {
    const char* sql;
    const char* index;
  } reads[] = {
      {"SELECT date, added_at, done_at, routine_id IS NOT NULL FROM task WHERE removed_at IS NULL", "task_game"},
      {"SELECT added_at, done_at FROM task WHERE +done_at IS NOT NULL AND removed_at IS NULL "
       "AND +done_at BETWEEN ?1 AND ?2",
       "task_game"},
      {"SELECT date FROM day WHERE open = 0 AND done >= ?1", "day_counts"},
      // One day's rows keep to the index of days, and so to their order.
      {"SELECT id FROM task WHERE date = ?1 AND pos = ?2 AND removed_at IS NULL", "task_day"},
      {"SELECT date, added_at FROM task WHERE removed_at IS NULL AND routine_id IS NULL "
       "AND date BETWEEN ?1 AND '9999-12-31'",
       "task_day"},
      {"SELECT date, open, done FROM day WHERE open + done > 0 ORDER BY date", "day_counts"},
      {"SELECT date, '', open, done FROM day WHERE date BETWEEN ?1 AND ?2 ORDER BY date", "day_counts"},
  };
  ASSERT_TRUE(ts.db().exec("DROP INDEX task_game; DROP INDEX day_counts"));
  auto again = ts.open_again();
  ASSERT_TRUE(again) << again.error().text();
  for (const auto& read : reads) {
    const std::string plan = plan_of(again->db(), read.sql);
    const std::string index = read.index;
    const std::string used = index == "task_day" ? "USING INDEX task_day " : "USING COVERING INDEX " + index;
    EXPECT_NE(plan.find(used), std::string::npos) << read.sql << ":\n" << plan;
  }
}

TEST(GameHistory, TheStoreAnswersAsTheWholeListDid) {
  LangScope lang{l10n::Lang::English};
  TzScope zone{"Europe/Warsaw"};
  TempStore ts;
  store::Store& s = ts.store();
  std::mt19937_64 rng(77);
  auto pick = [&](std::int64_t lo, std::int64_t hi) { return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng); };
  std::int64_t now = kStart;
  ClockScope clock{now * 1000};
  auto date_near = [&](std::int64_t from_days, std::int64_t to_days) {
    return store::format_time(now + pick(from_days, to_days) * 86'400).substr(0, 10);
  };

  std::uint64_t longest = 0;
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE(step);
    now += pick(0, 9) * 3600 + pick(0, 3599);
    clock.set(now * 1000);
    switch (pick(0, 9)) {
      case 0:
      case 1:
      case 2: {
        auto added = s.add_task(date_near(-2, 6), "Task " + std::to_string(step), {});
        ASSERT_TRUE(added) << added.error().text();
        break;
      }
      case 3:
      case 4: {
        const std::string date = date_near(-2, 2);
        auto day = s.day(date);
        ASSERT_TRUE(day) << day.error().text();
        if (day->tasks.empty()) break;
        const auto& t = day->tasks[pick(0, static_cast<std::int64_t>(day->tasks.size()) - 1)];
        if (t.done && pick(0, 3) != 0) break;  // mostly ticks, some reopened
        ASSERT_TRUE(s.set_done(date, t.index, t.text, !t.done));
        break;
      }
      case 5: {
        const std::string date = date_near(-4, 4);
        auto day = s.day(date);
        ASSERT_TRUE(day);
        if (day->tasks.empty()) break;
        const auto& t = day->tasks[pick(0, static_cast<std::int64_t>(day->tasks.size()) - 1)];
        ASSERT_TRUE(s.remove_task(date, t.index, t.text));
        break;
      }
      case 6: {
        if (pick(0, 1)) {
          auto begun = s.begin_focus("Write", pick(0, 1) ? std::optional<std::int64_t>(pick(1, 90)) : std::nullopt);
          (void)begun;  // refused while one runs
        } else {
          ASSERT_TRUE(s.end_focus());
        }
        break;
      }
      case 7:
        // Rows as another program or sync writes them: times moved, a
        // routine's task, a removal, a day that does not read as a date.
        ASSERT_TRUE(s.db().run("UPDATE task SET added_at = added_at - ?1 WHERE id % 7 = ?2", pick(0, 200'000),
                               pick(0, 6)));
        ASSERT_TRUE(s.db().run(
            "INSERT INTO task(date, pos, text, added_at, done_at, routine_id) VALUES(?1, 99, 'r', ?2, ?3, ?4)",
            pick(0, 9) == 0 ? std::string("2024-02-30") : date_near(-3, 3), now - pick(0, 300'000),
            pick(0, 1) ? std::optional<std::int64_t>(now - pick(0, 100'000)) : std::nullopt,
            pick(0, 1) ? std::optional<std::int64_t>(1) : std::nullopt));
        ASSERT_TRUE(s.db().run("UPDATE task SET removed_at = ?1 WHERE id = (SELECT max(id) FROM task) - ?2", now,
                               pick(0, 30)));
        break;
      case 8:
        ASSERT_TRUE(s.set_setting("week_start", std::to_string(pick(1, 7))));
        break;
      default:
        ASSERT_TRUE(s.db().run("UPDATE day SET open = 0, done = 3 WHERE date = ?1", date_near(-5, 1)));
        break;
    }
    if (step % 5 != 0) continue;
    const game::GameView expected = first_game(s);
    auto g = s.game();
    ASSERT_TRUE(g) << g.error().text();
    EXPECT_EQ(game::to_json(*g), game::to_json(expected));
    // The figures alone: everything but the sentence.
    auto figures = store::game_figures(s);
    ASSERT_TRUE(figures) << figures.error().text();
    EXPECT_EQ(figures->says, "");
    figures->says = expected.says;
    EXPECT_EQ(game::to_json(*figures), game::to_json(expected));
    // The streak alone, as the morning nudge tells it.
    auto streak = store::game_streak(s);
    ASSERT_TRUE(streak) << streak.error().text();
    EXPECT_EQ(*streak, expected.streak);
    longest = std::max<std::uint64_t>(longest, *streak);
    auto w = s.world();
    ASSERT_TRUE(w) << w.error().text();
    EXPECT_EQ(w->steps, expected.steps);
    EXPECT_EQ(w->focus_today, expected.focus_today);
    EXPECT_EQ(w->balance, expected.leaves);
    EXPECT_EQ(w->fortune.has_value(), expected.chest);
    const std::vector<game::Entry> rows = entries_from_the_rows(s.db());
    const std::vector<game::Entry>* entries = &rows;
    // The store's own list of entries holds the same.
    auto listed = store::game_entries(s);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), rows.size());
    // The all-time summary's game part, from the same one read.
    std::uint64_t kept = 0;
    for (const auto& e : *entries)
      if (e.done && e.routine) ++kept;
    auto all = s.all_time();
    ASSERT_TRUE(all) << all.error().text();
    EXPECT_EQ(all->routines_kept, static_cast<std::int64_t>(kept));
    EXPECT_EQ(all->leaves, expected.leaves);
    EXPECT_EQ(all->steps, expected.steps);
    EXPECT_EQ(all->level_name, expected.level_name);
    for (bool month : {false, true}) {
      const std::string at = date_near(-10, 10);
      auto season = s.season(month, at);
      ASSERT_TRUE(season) << season.error().text();
      EXPECT_EQ(game::to_json(*season),
                game::to_json(game_oracle::season(*entries, month, *game::parse_date(at), store::week_start(s))));
    }
  }
  // The history grew into something worth comparing.
  const game::GameView last = first_game(s);
  EXPECT_GT(last.steps, 30u);
  EXPECT_GT(last.badges[0].have, 0u);
  EXPECT_GT(last.badges[10].have, 0u);  // some focus finished
  EXPECT_GT(longest, 2u);
}

}  // namespace game_history_test
}  // namespace
