#include "core/rules/live.h"

#include <gtest/gtest.h>

#include "core/testing/support.h"

namespace {

constexpr std::int64_t k9 = 1'700'000'000 - 1'700'000'000 % 86400 + 9 * 3600;  // some day, 09:00 UTC

store::FocusSession timed(std::int64_t started, std::int64_t minutes) {
  store::FocusSession s;
  s.started = s.since = started;
  s.ends = started + minutes * 60;
  s.cap = started + 86400;
  s.grown = s.ends;
  return s;
}

store::FocusSession open_ended(std::int64_t started) {
  auto s = timed(started, 1440);
  s.open = true;
  s.grown = started + 1500;
  return s;
}

store::FocusSession on_break(std::int64_t paused, std::optional<std::int64_t> ends) {
  auto s = timed(paused - 600, 25);
  s.paused = paused;
  s.break_ends = ends;
  return s;
}

TEST(Live, TrayText) {
  testing_support::LangScope english(l10n::Lang::English);
  struct Case {
    const char* what;
    store::FocusSession session;
    std::int64_t now;
    std::string minutes, seconds;
  };
  const Case cases[] = {
      {"25 minutes, 30 s in", timed(k9, 25), k9 + 30, "25 min", "24:30"},
      {"open, 59 s in", open_ended(k9), k9 + 59, "0 min", "0:59"},
      {"open, 61 min in", open_ended(k9), k9 + 3665, "61 min", "61:05"},
      {"end passed", timed(k9, 25), k9 + 3600, "0 min", "0:00"},
      {"break ends in 9 s", on_break(k9, k9 + 9), k9, "Break 1 min", "Break 0:09"},
      {"break ends in 61 s", on_break(k9, k9 + 61), k9, "Break 2 min", "Break 1:01"},
      {"break of 12 minutes", on_break(k9, k9 + 720), k9, "Break 12 min", "Break 12:00"},
      {"break ended", on_break(k9, k9 + 300), k9 + 300, "Break's over", "Break's over"},
      {"break without an end", on_break(k9, std::nullopt), k9 + 1, "Break's over", "Break's over"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(live::tray(c.session, c.now, false), c.minutes) << c.what;
    EXPECT_EQ(live::tray(c.session, c.now, true), c.seconds) << c.what;
  }
  testing_support::LangScope german(l10n::Lang::German);
  EXPECT_EQ(live::tray(on_break(k9, k9 + 9), k9, false), "Pause 1 Min.");
}

TEST(Live, BreakReminders) {
  constexpr std::int64_t m = 60;
  const auto two_hours = timed(k9, 120);  // 09:00 to 11:00
  auto resumed = two_hours;
  resumed.since = k9 + 80 * m;  // resumed at 10:20
  struct Case {
    const char* what;
    store::FocusSession session;
    std::int64_t now;
    std::size_t limit;
    std::vector<std::int64_t> want;
  };
  const Case cases[] = {
      {"asked at 09:10", two_hours, k9 + 10 * m, 8, {k9 + 30 * m, k9 + 60 * m, k9 + 90 * m}},
      {"asked at 09:30 exactly", two_hours, k9 + 30 * m, 8, {k9 + 60 * m, k9 + 90 * m}},
      {"limit 1", two_hours, k9, 1, {k9 + 30 * m}},
      {"resumed at 10:20", resumed, k9 + 80 * m, 8, {k9 + 110 * m}},
      {"on a break", on_break(k9 + 20 * m, k9 + 25 * m), k9 + 21 * m, 8, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(live::break_times(c.session, c.now, c.limit), c.want) << c.what;
}

}  // namespace
