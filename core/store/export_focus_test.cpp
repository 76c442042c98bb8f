// The focus sessions of an export are those that started on one of its
// days by the local clock, in start order: checked against reading every
// session ever kept, over random sessions, ranges and time zones far to
// either side of UTC.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

using Json = nlohmann::json;
using testing_support::TempStore;
using testing_support::TzScope;

// The sessions as they were chosen before: every row read, in start order,
// kept when its local start day lies in the range.
Json every_session(store::Connection& db, const std::string& first, const std::string& last) {
  Json out = Json::array();
  auto q = db.prepare("SELECT id, text, started, ends, given_up FROM focus ORDER BY started, id");
  EXPECT_TRUE(q.ok());
  while (*q->step()) {
    std::time_t t = static_cast<std::time_t>(q->int64(2));
    std::tm tm{};
    if (!localtime_r(&t, &tm)) continue;
    char day[16];
    if (std::strftime(day, sizeof day, "%Y-%m-%d", &tm) != 10) continue;
    if (std::string(day) < first || std::string(day) > last) continue;
    out.push_back({{"ends", q->int64(3)},
                   {"given_up", q->is_null(4) ? Json(nullptr) : Json(q->int64(4))},
                   {"id", q->int64(0)},
                   {"started", q->int64(2)},
                   {"text", q->text(1)}});
  }
  return out;
}

std::string day_of(std::int64_t serial) {
  std::time_t t = static_cast<std::time_t>(serial * 86400);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &tm);
  return day;
}

TEST(ExportFocus, SameSessionsAsReadingEveryOne) {
  const char* const zones[] = {"UTC", "Pacific/Kiritimati", "Pacific/Pago_Pago", "Europe/Warsaw",
                               "America/St_Johns", "Asia/Kathmandu"};
  constexpr std::int64_t kFirstDay = 18262;  // 2020-01-01
  std::mt19937 rng(20261219);
  TempStore db;
  for (int i = 0; i < 400; ++i) {
    const std::int64_t started =
        (kFirstDay + static_cast<std::int64_t>(rng() % 60)) * 86400 + static_cast<std::int64_t>(rng() % 86400);
    ASSERT_TRUE(db.db().run("INSERT INTO focus(text, started, ends, given_up) VALUES(?1, ?2, ?3, ?4)",
                            "Session " + std::to_string(i), started, started + 1500,
                            rng() % 5 == 0 ? std::optional<std::int64_t>(started + 600) : std::nullopt));
  }
  for (int round = 0; round < 120; ++round) {
    TzScope tz{zones[round % 6]};
    const std::int64_t from = kFirstDay - 2 + static_cast<std::int64_t>(rng() % 64);
    const std::int64_t to = from + static_cast<std::int64_t>(rng() % (round % 3 == 0 ? 2 : 10));
    const std::string first = day_of(from), last = day_of(to);
    auto got = db->export_all(first, last);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ((*got)["focus"], every_session(db.db(), first, last))
        << zones[round % 6] << " " << first << " to " << last;
  }
}

}  // namespace
