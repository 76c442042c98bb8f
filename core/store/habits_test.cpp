#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "core/base/dates.h"
#include "core/store/notices.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

using testing_support::ClockScope;
using testing_support::TempStore;
using testing_support::TzScope;

TEST(Habits, GroupedByRoutineOrKeyAndSortedByCount) {
  TzScope tz{"Europe/Berlin"};
  ClockScope clock{1'715'601'600'000};  // 2024-05-13 14:00 in Berlin
  TempStore db;
  auto done = [&](const std::string& text, std::optional<std::int64_t> routine, int days_back, const char* hhmm) {
    const std::string day = store::days_ago(days_back);
    auto at = store::resolve_time(hhmm, day);
    ASSERT_TRUE(at);
    static int pos = 0;
    ASSERT_TRUE(db.db().run(
        "INSERT INTO task(date, pos, text, added_at, done_at, routine_id) VALUES(?1, ?2, ?3, 0, ?4, ?5)", day,
        ++pos, text, *at, routine));
  };
  // A routine keeps its habit though its text changed; a habit shows the
  // text of its earliest finish.
  done("Stretch", 4, 7, "07:58");
  done("Stretch more", 4, 14, "08:05");
  done("Yoga", 4, 21, "08:11");
  // Texts with one key; four of them.
  done("Call Mom at 9:30 #family", {}, 1, "18:00");
  done("call mom at 10 family!", {}, 2, "18:02");
  done("Call mom at (family)", {}, 3, "18:14");
  done("CALL MOM AT #Family", {}, 4, "18:04");
  // Only digits: no habit; spread too wide: no habit; too old: not read.
  for (int i = 1; i <= 3; ++i) done("2024", {}, i, "09:00");
  done("Walk", {}, 1, "08:00");
  done("Walk", {}, 2, "12:00");
  done("Walk", {}, 3, "16:00");
  for (int i = 1; i <= 3; ++i) done("Ancient", {}, 90 + i, "09:00");
  auto got = db->habits();
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ(store::to_json((*got)[0]).dump(), R"({"text":"CALL MOM AT #Family","time":"18:00","count":4})");
  EXPECT_EQ(store::to_json((*got)[1]).dump(), R"({"text":"Yoga","time":"08:05","count":3})");
}

}  // namespace
