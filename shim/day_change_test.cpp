#include "shim/day_change.h"

#include <glib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/base/civil.h"
#include "core/testing/support.h"

namespace {

using shim::day::Tick;
using testing_support::TempDir;
using testing_support::TzScope;

// A clock the test sets, with a timer the test fires.
class FakeClock final : public shim::day::Clock {
 public:
  std::int64_t time = 0;
  std::vector<std::int64_t> armed;
  Tick next = Tick::Midnight;
  int fd = -1;

  std::int64_t now() override { return time; }
  int open_timer() override { return fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }
  bool arm(int, std::int64_t at) override {
    armed.push_back(at);
    return true;
  }
  Tick read(int f) override {
    eventfd_t value;
    return ::eventfd_read(f, &value) == 0 ? next : Tick::Nothing;
  }
  void fire(Tick tick) {
    next = tick;
    ::eventfd_write(fd, 1);
  }
};

// Runs the main context until `count` reaches `want` or `seconds` pass.
void run_until(const int& count, int want, int seconds = 2) {
  const gint64 until = g_get_monotonic_time() + seconds * G_USEC_PER_SEC;
  while (count < want && g_get_monotonic_time() < until) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
}

std::int64_t utc(int y, int mo, int d, int h, int mi) {
  return civil::days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60;
}

TEST(NextMidnight, IsTheFirstLocalMidnightAfterNow) {
  const struct {
    const char* zone;
    std::int64_t now, midnight;
  } cases[] = {
      {"UTC", utc(2026, 3, 28, 12, 0), utc(2026, 3, 29, 0, 0)},
      {"UTC", utc(2026, 3, 29, 0, 0), utc(2026, 3, 30, 0, 0)},  // at midnight: the next one
      {"Europe/Warsaw", utc(2026, 3, 28, 12, 0), utc(2026, 3, 28, 23, 0)},
      // The night the clocks go forward: the next midnight is in summer time.
      {"Europe/Warsaw", utc(2026, 3, 28, 23, 0), utc(2026, 3, 29, 22, 0)},
      {"America/New_York", utc(2026, 11, 1, 12, 0), utc(2026, 11, 2, 5, 0)},
      // Santiago skips midnight when its clocks go forward (6 September
      // 2026): the new day begins at 01:00 local time, 04:00 UTC.
      {"America/Santiago", utc(2026, 9, 5, 12, 0), utc(2026, 9, 6, 4, 0)},
  };
  for (const auto& c : cases) {
    TzScope tz(c.zone);
    EXPECT_EQ(shim::day::next_midnight(c.now), c.midnight) << c.zone << " " << c.now;
  }
}

TEST(DayChange, MidnightClockStepAndZoneChangeEachCallOnceAndRearm) {
  TzScope tz("Europe/Warsaw");
  TempDir dir;
  const auto zone = dir / "localtime";
  testing_support::write_file(zone, "old");
  FakeClock clock;
  clock.time = utc(2026, 3, 28, 12, 0);
  int calls = 0;
  auto watch = shim::day::watch(clock, zone, [&] { ++calls; });
  ASSERT_EQ(clock.armed, std::vector<std::int64_t>{utc(2026, 3, 28, 23, 0)});

  // Midnight: called, and armed for the next one, across the change to
  // summer time.
  clock.time = utc(2026, 3, 28, 23, 0);
  clock.fire(Tick::Midnight);
  run_until(calls, 1);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(clock.armed.back(), utc(2026, 3, 29, 22, 0));

  // The clock was set three days ahead: called, armed from the new time.
  clock.time = utc(2026, 4, 1, 10, 0);
  clock.fire(Tick::Stepped);
  run_until(calls, 2);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(clock.armed.back(), utc(2026, 4, 1, 22, 0));

  // A new zone replaces the file by renaming; other files of the folder
  // change nothing.
  testing_support::write_file(dir / "other", "x");
  testing_support::write_file(dir / "new", "new");
  std::filesystem::rename(dir / "new", zone);
  run_until(calls, 3);
  EXPECT_EQ(calls, 3);
  const std::size_t armed = clock.armed.size();
  EXPECT_EQ(armed, 4u);

  // A wake-up of the timer that was no expiry calls nothing.
  ::eventfd_write(clock.fd, 1);
  clock.next = Tick::Nothing;
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(calls, 3);
  shim::day::stop(watch);
}

// The real timer: a zone whose midnight is two seconds away.
TEST(DayChange, TheSystemTimerFiresAtLocalMidnight) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t seconds_of_day = std::chrono::duration_cast<std::chrono::seconds>(now).count() % 86400;
  // Local time = UTC - offset; make local time 23:59:58 now.
  std::int64_t west = (seconds_of_day - (86400 - 2) + 86400) % 86400;
  if (west > 43200) west -= 86400;
  const std::int64_t a = west < 0 ? -west : west;
  char zone[64];
  std::snprintf(zone, sizeof zone, "TST%c%02lld:%02lld:%02lld", west < 0 ? '-' : '+', static_cast<long long>(a / 3600),
                static_cast<long long>(a / 60 % 60), static_cast<long long>(a % 60));
  TzScope tz(zone);
  TempDir dir;
  int calls = 0;
  auto watch = shim::day::watch(shim::day::system_clock(), dir / "localtime", [&] { ++calls; });
  run_until(calls, 1, 6);
  EXPECT_EQ(calls, 1) << zone;
  shim::day::stop(watch);
}

}  // namespace
