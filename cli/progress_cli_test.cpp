// `corvane progress` on a history of several weeks: its lines carry the
// store's progress and the very figures of the game view.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "cli/testing/captured.h"
#include "core/rules/game.h"
#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/lists.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

using cli_testing::run_captured;

// 2031-03-03 09:00:00 UTC, a Monday.
constexpr std::int64_t kStart = 1930294800;

// The expected text is built from the store's own figures and compared with the command's output.
// Database path, time zone, language and clock are all pinned, so the command sees the same data
// at the same moment as the direct calls.
TEST(Progress, PrintsTheFiguresOfTheGameView) {
  testing_support::TempDir dir;
  const auto path = dir / "corvane.sqlite";
  testing_support::EnvScope db{"CORVANE_DB", path.string()};
  testing_support::TzScope zone{"UTC"};
  testing_support::LangScope lang{l10n::Lang::English};
  // The clock scope takes milliseconds while kStart counts seconds, hence the factor here and at
  // each later set.
  testing_support::ClockScope clock{kStart * 1000};
  auto opened = testing_support::open_quiet(path);
  ASSERT_TRUE(opened) << opened.error().text();
  store::Store& s = *opened;
  // Five weeks: three tasks a day planned, most finished the same day,
  // some a day later; a day left out now and then.
  for (int d = 0; d < 35; ++d) {
    // Skips days 4, 13, 22 and 31, so 31 of the 35 days get tasks, 93 in all.
    if (d % 9 == 4) continue;
    // The clock has to move before today() is read, since the tasks are added under that date.
    clock.set((kStart + d * 86'400) * 1000);
    const std::string date = store::today();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.add_task(date, "Task " + std::to_string(i), {}));
    auto day = s.day(date);
    ASSERT_TRUE(day);
    // Even days finish all three tasks, odd days only the first two, leaving the third open: 16 *
    // 3 + 15 * 2 = 78 finished. The day is read first because set_done is given each task's text
    // along with its index.
    for (int i = 0; i < 3 - d % 2; ++i) ASSERT_TRUE(s.set_done(date, i, day->tasks[i].text, true));
  }
  ASSERT_TRUE(s.start_focus("Read", 25));
  // The clock now stays still until the end; the figures read next and those the command prints
  // belong to the same moment.
  clock.set((kStart + 35 * 86'400) * 1000);
  auto game = s.game();
  ASSERT_TRUE(game);
  // The range covers days 17 to 34 of the history, so the day rows show only part of what the game
  // figures are built on.
  auto progress = s.progress("2031-03-20", "2031-04-06");
  ASSERT_TRUE(progress);
  std::string expected = "Level " + std::to_string(game->level) + " (" + game->level_name + "), " +
                         std::to_string(game->leaves) + " leaves. Planning streak: " + std::to_string(game->streak) +
                         " days (best " + std::to_string(game->best_streak) + "), " + std::to_string(game->rests) +
                         " rest days banked. Finished in total: " + std::to_string(progress->total_done) +
                         ". Cleared days: " + std::to_string(progress->perfect_days) + ".\n";
  for (const game::Quest& q : game->quests)
    expected += "Quest: " + q.title + " (" + std::to_string(q.have) + " of " + std::to_string(q.need) + ")\n";
  for (const store::DayProgress& d : progress->days)
    expected += d.date + "  " + std::to_string(d.done) + " of " + std::to_string(d.open + d.done) + " done, " +
                std::to_string(d.finished) + " finished that day\n";
  // These floors make sure the history produced real figures; otherwise two texts full of zeros
  // could match and prove little.
  EXPECT_GT(game->leaves, 100u);
  EXPECT_GT(game->best_streak, 3u);
  auto ran = run_captured({"progress", "2031-03-20", "2031-04-06"});
  ASSERT_TRUE(ran.status) << ran.status.error().text();
  // The progress text already ends with a line feed and print_line adds another, hence the extra
  // one.
  EXPECT_EQ(ran.out, expected + "\n");
}

}  // namespace
