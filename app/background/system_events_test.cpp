/*
 * Tests what the background does at a sleep, a wake and a new day, by the notices, sync requests
 * and refreshes it leaves. The sleep tests run on the Rig's fake clock, where suspend() moves the
 * wall and suspended time together. The wake check has a thread of its own, so they call stop()
 * before they read the notices. The callback tests fill the callback slot first and empty it at
 * the end.
 */
#include <gtest/gtest.h>

#include "app/background/background_testing.h"
#include "app/background/system_events.h"
#include "core/testing/routine_fixture.h"

namespace app::background {
namespace {

using testing::Rig;

constexpr std::int64_t kT = 1'780'000'000;
constexpr const char* kTask = "Write the letter";

// The assertions need a void function, and one that fails leaves only this helper, not the test
// that called it.
void start_tracking(Rig& rig) {
  ASSERT_TRUE(rig.db.with([](store::Store& s) { return s.add_task(store::today(), kTask, {}); }));
  ASSERT_TRUE(rig.db.with([](store::Store& s) { return s.start_tracking(store::today(), 0, kTask); }));
}

// The cases sit on both sides of the 300 second limit: 299 tells nothing, 300 does.
TEST(Sleep, AWakeTellsOfALongSleepWhileATaskWasTimed) {
  enum class Tracking { None, Before, AfterWake };
  struct Case {
    const char* name;
    Tracking tracking;
    std::int64_t slept_s;
    bool late_signal;  // the sleep signal handled only after the resume
    bool told;
  };
  const Case cases[] = {
      {"4 min 59 s while timed", Tracking::Before, 299, false, false},
      {"5 min while timed", Tracking::Before, 300, false, true},
      {"5 min without tracking", Tracking::None, 300, false, false},
      {"tracking started after the wake", Tracking::AfterWake, 600, false, false},
      {"an hour, the sleep signal seen after the resume", Tracking::Before, 3600, true, true},
      {"4 min 59 s, the sleep signal seen after the resume", Tracking::Before, 299, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(kT * 1000);
    if (c.tracking == Tracking::Before) start_tracking(rig);
    // Puts a minute between the start of tracking at kT and the sleep at kT + 60, so the task was
    // clearly being timed before the machine slept.
    rig.clock.advance(60'000);
    const std::int64_t asleep = rig.clock.now();
    // Built before the suspend, because the constructor notes the suspended time from which the
    // wake measures the growth.
    Background b(rig.shell, rig.db, rig.surface, rig.state, rig.clock);
    if (!c.late_signal) b.on_sleep(true);
    rig.clock.suspend(c.slept_s * 1000);
    // Here the sleep is noted at the wake time, kT + 3660. The suspended time grew by 3600 s, so
    // the wake takes the smaller value, kT + 60, as the start.
    if (c.late_signal) b.on_sleep(true);
    // Tracking then starts at kT + 660, later than the sleep's start at kT + 60, so the check
    // drops it although 600 s is long enough.
    if (c.tracking == Tracking::AfterWake) start_tracking(rig);
    b.on_sleep(false);
    b.stop();  // waits for the wake check
    const std::vector<Notice> told = notices().take_all();
    // The request is made before the check is spawned, so it comes with or without a notice.
    EXPECT_EQ(rig.trace.taken(), std::vector<std::string>{"soon"});
    ASSERT_EQ(told.size(), c.told ? 1u : 0u);
    if (!c.told) continue;
    EXPECT_EQ(told[0].text, kTask);
    EXPECT_EQ(told[0].from, asleep);
    EXPECT_EQ(told[0].to, asleep + c.slept_s);
    // on_sleep posts no refresh of its own; this event comes with the notice.
    EXPECT_EQ(rig.count_events("changed"), 1);
  }
}

TEST(Sleep, ASecondWakeWithoutASleepDoesNothing) {
  Rig rig(kT * 1000);
  start_tracking(rig);
  Background b(rig.shell, rig.db, rig.surface, rig.state, rig.clock);
  b.on_sleep(true);
  rig.clock.suspend(600'000);
  b.on_sleep(false);
  rig.clock.suspend(600'000);
  // The first wake set the sleep time back to 0, so this one returns before the sync request, even
  // though another 600 s were suspended.
  b.on_sleep(false);
  b.stop();
  EXPECT_EQ(notices().take_all().size(), 1u);
  EXPECT_EQ(rig.trace.taken(), std::vector<std::string>{"soon"});
}

// The slot holds a state, but its background is null, so each callback ends there.
TEST(Sleep, CallbacksWithoutARunningAppDoNothing) {
  Rig rig(kT * 1000);
  set_callback_state(&rig.state);
  set_running(rig.state, nullptr);
  sleep_changed(true);
  sleep_changed(false);
  day_changed();
  set_callback_state(nullptr);
  EXPECT_TRUE(rig.trace.taken().empty());
  EXPECT_TRUE(rig.shell.events.empty());
}

TEST(DayChange, MidnightHandsOutTheNewDaysRoutinesAndRefreshes) {
  testing::SyncTrace trace;
  testing_support::RoutineStore r("Europe/Warsaw", "2026-03-01 23:59");
  r.add("Walk the dog", R"({"unit":"day","start":"2026-01-01"})");
  Db db = Rig::open(r.temp());
  app::testing::RecordingShell shell;
  testing::RecordingSurface surface;
  AppState state;
  // The real clock will do: the day change takes its date from store::today(), which r.at moves.
  Background b(shell, db, surface, state);
  set_callback_state(&state);
  set_running(state, &b);
  r.at("2026-03-02 00:00");
  day_changed();
  // Emptied while b still exists, so no callback can reach a background that is gone.
  set_running(state, nullptr);
  set_callback_state(nullptr);
  EXPECT_NE(r.body("2026-03-02").find("Walk the dog"), std::string::npos);
  EXPECT_EQ(shell.events.size(), 1u);
  EXPECT_EQ(trace.taken(), std::vector<std::string>{"local"});
  // The surface runs posted jobs at once, so the widgets come before the notification schedule,
  // the last step of after_change.
  EXPECT_EQ(surface.done(), (std::vector<std::string>{"widgets", "notifications"}));
  // The tray title follows the day: refreshed on the main thread.
  EXPECT_EQ(shell.did, std::vector<std::string>{"tray"});
}

}  // namespace
}  // namespace app::background
