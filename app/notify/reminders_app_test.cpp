// Reminders through the running app across a kill: the app beside a fake
// notification server on the test's session bus (scripts/with-display),
// its clock fixed and moved through the control socket.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/desktop/testing/driven.h"
#include "core/store/day.h"
#include "core/testing/days.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"
#include "shim/testing/fake_notifications.h"

namespace {

using desktop_testing::Driven;
using nlohmann::json;
using shim_testing::FakeNotifications;

constexpr const char* kDay = "2026-03-02";
constexpr std::int64_t kT = 1'772'460'000;  // 2026-03-02 14:00 UTC

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Measured on the steady clock, which the fixed test time does not affect. The condition is tried
// once more after the deadline, so a change during the last sleep still counts.
bool eventually(const std::function<bool()>& done, int seconds = 30) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    pause_ms(50);
  }
  return done();
}

// The test and the app are separate processes sharing one database file: the test prepares and
// inspects it directly, while the app is steered by its environment and its control socket.
class AppReminders : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(desktop_testing::database(dir_.path()).parent_path());
    auto s = testing_support::open_quiet(desktop_testing::database(dir_.path()));
    ASSERT_TRUE(s) << s.error().text();
    ASSERT_TRUE(testing_support::put_day(*s, kDay, "- [ ] Call Ann\n"));
    // Stored before any app runs, so the app has to find the reminder during its own start.
    ASSERT_TRUE(s->set_reminder(kDay, 0, "Call Ann", kT));
  }
  // The environment for one start of the app. The clock is passed in milliseconds, and UTC keeps
  // the app's day the same as kDay.
  desktop_testing::Env at(std::int64_t seconds) {
    return {{"CORVANE_TEST_CLOCK", std::to_string(seconds * 1000)}, {"TZ", "UTC"}};
  }
  // The suffix is added to the full database file name and does not replace its extension.
  std::filesystem::path schedule() {
    return desktop_testing::database(dir_.path()).string() + ".reminders.json";
  }
  bool scheduled() {
    const std::string text = testing_support::read_file(schedule());
    return text.find("Call Ann") != std::string::npos;
  }
  // Whether the store recorded the hand-over's answer.
  bool handed_over() {
    auto s = testing_support::open_quiet(desktop_testing::database(dir_.path()));
    if (!s) return false;
    // In SQL a comparison with NULL is not true, so a task without a reminder, or one not yet
    // recorded, is not counted.
    auto n = s->db().query_int("SELECT count(*) FROM task WHERE scheduled_for = remind_at");
    return n && *n && **n > 0;
  }
  // Starts the app before T, waits until it saved the request and the
  // store recorded the answer, kills it.
  void schedule_and_kill() {
    Driven app(dir_.path(), at(kT - 600));
    ASSERT_TRUE(app.connected()) << app.end_and_tell();
    ASSERT_TRUE(eventually([&] { return scheduled(); })) << app.end_and_tell();
    ASSERT_TRUE(eventually([&] { return handed_over(); })) << app.end_and_tell();
    // SIGKILL cannot be caught, so no exit code runs and the next start has only what is on disk.
    // That is why both waits come first.
    app.kill(SIGKILL);
    app.finish();
  }
  // Waits before counting, so that a surplus second notification has time to arrive. Pass 0 when
  // polling for the first one.
  std::size_t shown_for(std::size_t wait_ms = 1500) {
    pause_ms(int(wait_ms));
    std::size_t n = 0;
    for (const auto& note : server_.notified()) n += note.body == "Call Ann";
    return n;
  }

  testing_support::TzScope tz_{"UTC"};
  testing_support::ClockScope clock_{(kT - 3600) * 1000};
  testing_support::TempDir dir_;
  // Belongs to the fixture and not to an app run, so the same server stays up across the kill and
  // the restart.
  FakeNotifications server_;
};

TEST_F(AppReminders, RestartBeforeItsTimeShowsItOnceAtItsTime) {
  ASSERT_TRUE(server_.owned());
  schedule_and_kill();
  Driven app(dir_.path(), at(kT - 300));
  ASSERT_TRUE(app.connected()) << app.end_and_tell();
  EXPECT_EQ(shown_for(), 0u);
  ASSERT_EQ(app.ask({{"op", "clock"}, {"ms", kT * 1000}})["ok"], nullptr);
  ASSERT_TRUE(eventually([&] { return shown_for(0) >= 1; })) << app.end_and_tell();
  // The poll above stops at the first notification; the default wait here is what would catch a
  // duplicate.
  EXPECT_EQ(shown_for(), 1u);

  // "Done" on it ticks the task.
  const auto note = server_.notified().back();
  server_.invoke(note.id, "done");
  const auto database = desktop_testing::database(dir_.path());
  // The choice travels from the server through the app into the database, so the row is polled. A
  // failed open counts as not yet and is tried again.
  EXPECT_TRUE(eventually([&] {
    auto s = testing_support::open_quiet(database);
    auto row = s ? testing_support::live_row(*s, kDay, "Call Ann") : std::nullopt;
    return row && row->done_at;
  })) << app.end_and_tell();
}

TEST_F(AppReminders, RestartAfterItsTimeShowsItOnceAtStart) {
  schedule_and_kill();
  Driven app(dir_.path(), at(kT + 120));
  ASSERT_TRUE(app.connected()) << app.end_and_tell();
  ASSERT_TRUE(eventually([&] { return shown_for(0) >= 1; })) << app.end_and_tell();
  EXPECT_EQ(shown_for(), 1u);
  // Moving the clock on to ten minutes after T must not bring up the reminder already shown at the
  // start.
  ASSERT_EQ(app.ask({{"op", "clock"}, {"ms", (kT + 600) * 1000}})["ok"], nullptr);
  EXPECT_EQ(shown_for(), 1u);
}

TEST_F(AppReminders, ATaskClosedWhileTheAppWasOffShowsNothing) {
  schedule_and_kill();
  {
    auto s = testing_support::open_quiet(desktop_testing::database(dir_.path()));
    ASSERT_TRUE(s);
    // Written straight to the database with no app running, so the schedule saved before the kill
    // still names the task.
    ASSERT_TRUE(s->set_done(kDay, 0, "Call Ann", true));
  }
  Driven app(dir_.path(), at(kT + 120));
  ASSERT_TRUE(app.connected()) << app.end_and_tell();
  // Waiting until the schedule drops the task shows that the app has caught up, so the zero below
  // is not just a count taken too early.
  EXPECT_TRUE(eventually([&] { return !scheduled(); })) << app.end_and_tell();
  EXPECT_EQ(shown_for(), 0u);
}

}  // namespace
