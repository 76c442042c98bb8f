// A time the clocks skip, typed with a task or kept as a routine's reminder,
// becomes one and the same instant: both are read an hour later.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/store.h"
#include "core/testing/routine_fixture.h"

namespace {

using testing_support::RoutineStore;

TEST(SkippedTimes, ARoutineReminderAndATypedOneAgree) {
  struct Case {
    const char* zone;
    const char* now;  // local, the day before the change
    const char* day;  // the day of the change
    const char* typed;
    const char* local;  // where both reminders fall, local
  } cases[] = {
      {"Australia/Lord_Howe", "2027-10-02 12:00", "2027-10-03", "02:15", "2027-10-03 03:15"},
      {"Europe/Warsaw", "2026-03-28 12:00", "2026-03-29", "02:30", "2026-03-29 03:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    RoutineStore r{c.zone, c.now};
    const std::string rule = std::string(R"({"unit":"day","start":")") + c.day + "\"}";
    const auto id = r.add("Stretch", rule, std::string(c.typed));
    ASSERT_TRUE(r.s().hand_out(c.day, false, std::nullopt));
    auto day = r.s().add_quick(c.day, std::string("Call Ann ") + c.typed + " !remind", {});
    ASSERT_TRUE(day) << day.error().text();
    std::optional<std::int64_t> routine, typed;
    for (const auto& row : r.rows(c.day)) (row.routine_id == id ? routine : typed) = row.remind_at;
    ASSERT_TRUE(routine && typed);
    EXPECT_EQ(store::format_time(*routine), c.local);
    EXPECT_EQ(store::format_time(*typed), c.local);
  }
}

}  // namespace
