// How much the database does for the notification schedule and the open
// tasks' ids that the app asks for after every change: once asked, one
// change later they cost the same however many tasks were finished in the
// last 90 days and however many stay open.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/store.h"
#include "core/testing/days.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

using testing_support::ClockScope;
using testing_support::put_day;
using testing_support::TempStore;
using testing_support::TzScope;

constexpr const char* kToday = "2024-05-13";

int count_step(void* n) {
  ++*static_cast<std::int64_t*>(n);
  return 0;
}

// The database's steps for the schedule and the ids after one task of
// today is checked off, on a store holding `finished` tasks finished over
// the last 90 days and as many open ones on earlier days.
std::int64_t steps_after_one_change(int finished) {
  TzScope tz{"Europe/Warsaw"};
  TempStore ts;
  auto at = store::resolve_time("07:30", kToday);
  EXPECT_TRUE(at.ok());
  ClockScope clock{*at * 1000};
  const char* texts[] = {"Water the plants", "Call Mom", "Stretch", "Read #books", "Walk the dog"};
  for (int i = 0; i < finished; ++i) {
    const std::int64_t done = *at - 86'400 * (1 + i % 89) - 60 * (i % 600);
    const std::string date = store::format_time(done).substr(0, 10);
    EXPECT_TRUE(ts.db().run(
        "INSERT INTO task(date, pos, text, added_at, done_at, routine_id) VALUES(?1, ?2, ?3, ?4, ?4, ?5)", date,
        1000 + i, texts[i % 5], done, i % 3 == 0 ? std::optional<std::int64_t>(1 + i % 4) : std::nullopt));
    EXPECT_TRUE(ts.db().run("INSERT INTO task(date, pos, text, added_at) VALUES(?1, ?2, ?3, ?4)", date, 5000 + i,
                            texts[(i + 2) % 5], done));
  }
  for (const char* day : {kToday, "2024-05-14", "2024-05-15"})
    EXPECT_TRUE(put_day(ts.store(), day, "- [ ] Water the plants\n- [ ] Call Mom https://example.com/call\n"));
  // Asked once, as the app does at start-up.
  EXPECT_TRUE(ts->notifications().ok());
  EXPECT_TRUE(ts->live_task_ids().ok());
  EXPECT_TRUE(ts->set_done(kToday, 0, "Water the plants", true).ok());
  std::int64_t steps = 0;
  sqlite3_progress_handler(ts.db().raw(), 1, count_step, &steps);
  auto list = ts->notifications();
  auto ids = ts->live_task_ids();
  sqlite3_progress_handler(ts.db().raw(), 0, nullptr, nullptr);
  EXPECT_TRUE(list.ok());
  EXPECT_TRUE(ids && ids->size() == static_cast<std::size_t>(finished) + 5);
  return steps;
}

TEST(NoticeReads, TheScheduleAfterOneChangeReadsOnlyWhatChanged) {
  const std::int64_t few = steps_after_one_change(200);
  const std::int64_t many = steps_after_one_change(3000);
  EXPECT_LT(many, few + few / 4) << "few " << few << ", many " << many;
}

}  // namespace
