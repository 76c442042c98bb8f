// The finished tasks the day's nudges learn from, read only up to today,
// against the whole 90 days' read with the rows of today and later left
// out afterwards, in zones far ahead of and behind UTC and in zones whose
// clocks change, with rows around every midnight and the clock set back
// behind many of them.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/base/dates.h"
#include "core/store/notices.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

using testing_support::ClockScope;
using testing_support::TempStore;
using testing_support::TzScope;

std::vector<std::string> lines(const std::vector<store::Finished>& rows) {
  std::vector<std::string> out;
  for (const auto& f : rows)
    out.push_back(f.text + " | " + (f.routine ? std::to_string(*f.routine) : "-") + " | " +
                  game::format_date(f.done.date) + " " + std::to_string(f.done.seconds) + " | " + f.key);
  return out;
}

TEST(HabitHistory, UpToTodayIsTheWholeReadWithTodayAndLaterLeftOut) {
  const char* zones[] = {"Pacific/Kiritimati", "Pacific/Pago_Pago", "Etc/GMT+12", "America/Sao_Paulo",
                         "Europe/Warsaw",      "Australia/Lord_Howe", "UTC"};
  std::mt19937_64 rng(90);
  auto pick = [&](std::int64_t lo, std::int64_t hi) { return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng); };
  // 2018-11-04 00:00 UTC: São Paulo's clocks went forward at its midnight.
  constexpr std::int64_t kBase = 1'541'289'600;
  for (const char* zone : zones) {
    SCOPED_TRACE(zone);
    TzScope tz{zone};
    TempStore ts;
    ClockScope clock{kBase * 1000};
    for (int i = 0; i < 400; ++i) {
      // Around midnights from 100 days back to 10 days ahead, give or take
      // a day and a half.
      const std::int64_t done = kBase + pick(-100, 10) * 86'400 + pick(-129'600, 129'600);
      ASSERT_TRUE(ts.db().run(
          "INSERT INTO task(date, pos, text, added_at, done_at, routine_id, removed_at) VALUES(?1, ?2, ?3, 0, ?4, ?5, ?6)",
          store::format_time(done).substr(0, 10), i, "Water the plants " + std::to_string(pick(0, 5)), done,
          pick(0, 3) == 0 ? std::optional<std::int64_t>(pick(1, 3)) : std::nullopt,
          pick(0, 9) == 0 ? std::optional<std::int64_t>(done) : std::nullopt));
    }
    std::size_t kept = 0;
    for (int round = 0; round < 40; ++round) {
      const std::int64_t now = kBase + pick(-12, 12) * 86'400 + pick(0, 86'399);
      clock.set(now * 1000);
      SCOPED_TRACE(store::format_time(now));
      const auto today = game::parse_date(store::today());
      ASSERT_TRUE(today);
      auto whole = store::habit_history(ts.db());
      ASSERT_TRUE(whole) << whole.error().text();
      std::erase_if(*whole, [&](const store::Finished& f) { return f.done.date >= *today; });
      auto before = store::habit_history_before(ts.db(), *today);
      ASSERT_TRUE(before) << before.error().text();
      EXPECT_EQ(lines(*before), lines(*whole));
      kept += before->size();
    }
    EXPECT_GT(kept, 2000u);
  }
}

}  // namespace
