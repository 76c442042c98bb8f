/*
 * Runs the ticker on a clock that records each requested sleep, so waits can be checked exactly.
 * Two tests call the loop on their own thread and end it from the sleep hook by stopping what is
 * live; one feeds a hand-made session to the single-second step. The last two go through the
 * restart, which starts a thread only when something is live and none runs.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/background/background_testing.h"
#include "core/rules/live.h"

namespace app::background {
namespace {

using testing::Rig;

constexpr std::int64_t kT = 1'780'000'000;  // a Unix second

// A failed ASSERT returns from this helper alone; the calling test goes on without tracking.
void start_tracking(Rig& rig) {
  auto added = rig.db.with([](store::Store& s) { return s.add_task(store::today(), "Write the letter", {}); });
  ASSERT_TRUE(added) << added.error();
  auto started = rig.db.with([](store::Store& s) { return s.start_tracking(store::today(), 0, "Write the letter"); });
  ASSERT_TRUE(started) << started.error();
}

TEST(Ticker, TrackingSleepsToTheNextMinuteInStepsOfTenSeconds) {
  Rig rig(kT * 1000);
  start_tracking(rig);
  rig.clock.advance(25'000);  // 35 s to the next whole minute of tracked time
  Background b(rig.shell, rig.db, rig.surface, rig.state, rig.clock);
  // This stop ends the loop: the next pass finds nothing live and breaks.
  rig.clock.on_sleep = [&](std::size_t n) {
    // Another program stops the tracking at the minute.
    if (n == 4) {
      ASSERT_TRUE(rig.db.with([](store::Store& s) { return s.stop_tracking(); }));
    }
  };
  ASSERT_TRUE(b.live_next_change().live);
  b.ticker_loop();
  // With 35 s left, (35 - 1) % 60 = 34 is capped at 9, so the pass sleeps 9 + 1 = 10 s; with 5 s
  // left it sleeps 4 + 1.
  EXPECT_EQ(rig.clock.taken(), (std::vector<std::int64_t>{10'000, 10'000, 10'000, 5'000}));
  // The end: one refresh as after a change, with its sync request and the
  // notification schedule.
  EXPECT_FALSE(b.ticker_running());
  EXPECT_EQ(rig.count_events("changed"), 1);
  EXPECT_EQ(rig.trace.taken(), std::vector<std::string>{"local"});
  EXPECT_EQ(rig.surface.done(), (std::vector<std::string>{"widgets", "notifications"}));
  EXPECT_EQ(rig.count_did("tray"), 4 + 1 + 1);  // each pass, the last refresh, the one on the main thread
}

TEST(Ticker, FocusWithThreeMinutesSevenSecondsLeftStepsSevenSeconds) {
  Rig rig(kT * 1000 + 500);
  auto started = rig.db.with([](store::Store& s) { return s.start_focus("Deep work", 25); });
  ASSERT_TRUE(started) << started.error();
  auto focus = rig.db.with([](store::Store& s) { return s.focus(); });
  ASSERT_TRUE(focus && *focus);
  // 187 s left gives (187 - 1) % 60 = 6, so one pass makes 7 steps and leaves three whole minutes.
  // The half second makes the first wait 1020 - 500 = 520 ms.
  rig.clock.set_wall(((*focus)->ends - 187) * 1000 + 500);
  rig.state.per_second.store(true);
  Background b(rig.shell, rig.db, rig.surface, rig.state, rig.clock);
  const auto live = b.live_next_change();
  EXPECT_EQ(live.next, (*focus)->ends);
  rig.clock.on_sleep = [&](std::size_t n) {
    if (n == 7) {
      ASSERT_TRUE(rig.db.with([](store::Store& s) { return s.stop_focus(); }));
    }
  };
  b.ticker_loop();
  // Aligned to 20 ms past each whole second of the wall clock.
  EXPECT_EQ(rig.clock.taken(), (std::vector<std::int64_t>{520, 1000, 1000, 1000, 1000, 1000, 1000}));
  // The seventh step still sets a title although the session was stopped during its sleep: steps
  // use the copy read before them.
  ASSERT_EQ(rig.surface.titles.size(), 7u);
  EXPECT_EQ(rig.surface.titles.front(), ::live::tray(**focus, (*focus)->ends - 186, true));
  EXPECT_EQ(rig.count_events("changed"), 1);
}

TEST(Ticker, StepsEndAtTheTarget) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> paused, break_ends;  // relative to now
    std::int64_t ends, cap;
    bool per_second;
    bool tray;
    int steps;  // steps that answer true before the first false
  };
  // Reaching the target answers false, so 3 s left gives true at seconds 1 and 2 only. In the
  // second row the target moves at second 2 from the break's end to the cap, so 1 to 4 answer
  // true.
  const Case cases[] = {
      {"running, 3 s left", std::nullopt, std::nullopt, 3, 600, true, true, 2},
      {"a break ending in 2 s, then \"Break's over\" until the cap", -60, 2, 900, 5, true, true, 4},
      {"a break that is over ticks until the cap", -600, -10, 900, 4, true, true, 3},
      {"a break without an end runs to the cap", -60, std::nullopt, 900, 2, true, true, 1},
      {"the per-second flag cleared", std::nullopt, std::nullopt, 300, 600, false, true, 0},
      {"no tray: steps go on without a title", std::nullopt, std::nullopt, 3, 600, true, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(kT * 1000);
    rig.surface.tray = c.tray;
    rig.state.per_second.store(c.per_second);
    Background b(rig.shell, rig.db, rig.surface, rig.state, rig.clock);
    store::FocusSession s;
    s.text = "Focus";
    s.started = kT - 60;
    s.since = s.started;
    s.ends = kT + c.ends;
    s.cap = kT + c.cap;
    if (c.paused) s.paused = kT + *c.paused;
    if (c.break_ends) s.break_ends = kT + *c.break_ends;
    int steps = 0;
    while (steps < 20 && b.tick_second(s)) ++steps;
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(rig.surface.titles.size(), c.tray ? std::size_t(c.steps) : 0u);
  }
}

TEST(Ticker, ARestartWhileOneRunsStartsNoSecondThread) {
  Rig rig(kT * 1000);
  start_tracking(rig);
  rig.clock.block = true;
  Background b(rig.shell, rig.db, rig.surface, rig.state, rig.clock);
  for (int i = 0; i < 3; ++i) b.restart_ticker();
  // The first pass runs on another thread and is waited for, up to 2 s; the further 100 ms give a
  // second ticker time to show itself.
  for (int i = 0; i < 200 && rig.count_did("tray") == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(b.ticker_running());
  EXPECT_EQ(rig.count_did("tray"), 1);  // one pass of one ticker, asleep
  b.stop();
  EXPECT_FALSE(b.ticker_running());
}

TEST(Ticker, NothingLiveStartsNothing) {
  Rig rig(kT * 1000);
  Background b(rig.shell, rig.db, rig.surface, rig.state, rig.clock);
  EXPECT_FALSE(b.live_next_change().live);
  b.restart_ticker();
  EXPECT_FALSE(b.ticker_running());
}

}  // namespace
}  // namespace app::background
