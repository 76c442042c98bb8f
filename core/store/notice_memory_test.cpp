// The schedule's memory of the task table against reading everything
// afresh, over random histories of changes: writes through the store, rows
// changed behind it on its own connection, writes by another connection,
// writes rolled back, a schedule asked inside a caller's transaction, ids
// renumbered, many rows at once, and the clock going on and back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/notice_memory.h"
#include "core/store/notices.h"
#include "core/store/store.h"
#include "core/testing/days.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {
namespace notice_memory_test {

using testing_support::ClockScope;
using testing_support::put_day;
using testing_support::TempStore;
using testing_support::TzScope;

std::string dump(const store::Result<std::vector<store::Reminder>>& list) {
  if (!list) return "error: " + list.error().text();
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& r : *list) out.push_back(store::to_json(r));
  return out.dump(1);
}

std::vector<std::string> lines(const std::vector<store::Finished>& rows) {
  std::vector<std::string> out;
  for (const auto& f : rows)
    out.push_back(f.text + " | " + (f.routine ? std::to_string(*f.routine) : "-") + " | " +
                  game::format_date(f.done.date) + " " + std::to_string(f.done.seconds) + " | " + f.key);
  return out;
}

// The open tasks' ids as they were always read: every open live row.
std::vector<std::int64_t> open_ids_read_whole(store::Connection& db) {
  auto q = db.prepare("SELECT id FROM task WHERE done_at IS NULL AND removed_at IS NULL ORDER BY id");
  EXPECT_TRUE(q.ok());
  auto ids = q->int64s();
  EXPECT_TRUE(ids.ok());
  return ids.ok() ? *ids : std::vector<std::int64_t>{};
}

class History {
 public:
  explicit History(std::uint64_t seed) : rng_(seed) {}

  std::int64_t pick(std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng_);
  }
  std::string text() {
    static const char* texts[] = {"Water the plants", "Call Mom", "call mom!", "Stretch 10 min", "Read #books",
                                  "Walk the dog https://example.com/walk", "Stand-up https://meet.example.com/x",
                                  "2024", "Pay rent"};
    return texts[pick(0, 8)];
  }
  std::optional<std::int64_t> routine() {
    return pick(0, 3) == 0 ? std::optional<std::int64_t>(pick(1, 4)) : std::nullopt;
  }
  // A done time in the 90 days behind now, a little outside them, or none.
  std::optional<std::int64_t> done(std::int64_t now) {
    if (pick(0, 3) == 0) return std::nullopt;
    return now - pick(-2 * 86'400, 92 * 86'400);
  }
  std::optional<std::int64_t> remind(std::int64_t now) {
    if (pick(0, 4) != 0) return std::nullopt;
    return now + pick(-2 * 3600, 3 * 86'400);
  }
  std::int64_t some_id(store::Connection& db) {
    auto count = db.query_int("SELECT count(*) FROM task");
    const std::int64_t rows = count && *count ? **count : 0;
    auto n = db.query_int("SELECT id FROM task ORDER BY id LIMIT 1 OFFSET ?1",
                          pick(0, std::max<std::int64_t>(rows - 1, 0)));
    return n && *n ? **n : 1;
  }

  // One random change of the task table through `db`.
  void change(store::Connection& db, std::int64_t now) {
    const std::int64_t id = some_id(db);
    bool ok = true;
    switch (pick(0, 9)) {
      case 0:
        ok = db.run("UPDATE task SET done_at = ?2 WHERE id = ?1", id, done(now)).ok();
        break;
      case 1:
        ok = db.run("UPDATE task SET text = ?2 WHERE id = ?1", id, text()).ok();
        break;
      case 2:
        ok = db.run("UPDATE task SET routine_id = ?2 WHERE id = ?1", id, routine()).ok();
        break;
      case 3:
        ok = db.run("UPDATE task SET removed_at = CASE WHEN removed_at IS NULL THEN ?2 END WHERE id = ?1", id, now)
                 .ok();
        break;
      case 4:
        ok = db.run("UPDATE task SET link = ?2, note = ?3 WHERE id = ?1", id,
                    pick(0, 1) ? "https://example.com/" + std::to_string(pick(0, 9)) : std::string(),
                    pick(0, 1) ? std::string("see https://zoom.us/j/1") : std::string())
                 .ok();
        break;
      case 5:
      case 6:
        insert(db, now, store::days_ago(pick(-2, 95)));
        break;
      case 7:
        ok = db.run("DELETE FROM task WHERE id = ?1", id).ok();
        break;
      case 8:
        ok = db.run("UPDATE task SET id = (SELECT max(id) + 1 FROM task) WHERE id = ?1", id).ok();
        break;
      default:
        // Many rows at once.
        ok = db.run("UPDATE task SET text = text || '' WHERE id % 7 = ?1", pick(0, 6)).ok();
        break;
    }
    EXPECT_TRUE(ok);
  }

  void insert(store::Connection& db, std::int64_t now, const std::string& date) {
    EXPECT_TRUE(db.run("INSERT INTO task(date, pos, text, added_at, done_at, routine_id, remind_at, link) "
                       "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                       date, pick(0, 1000), text(), now - 100 * 86'400, done(now), routine(), remind(now),
                       pick(0, 5) == 0 ? std::string("https://example.com/l") : std::string()));
  }

 private:
  std::mt19937_64 rng_;
};

struct Case {
  const char* zone;
  std::uint64_t seed;
};

TEST(NoticeMemory, TheScheduleIsTheSameAsReadAfreshAfterEveryChange) {
  // 2024-10-27 is the day Warsaw's clocks go back; 2018-11-04 São Paulo's go
  // forward at midnight.
  const Case cases[] = {{"Europe/Warsaw", 1}, {"America/Sao_Paulo", 2}, {"Pacific/Kiritimati", 3}, {"UTC", 4}};
  const std::int64_t bases[] = {1'729'990'800, 1'541'289'600, 1'729'990'800, 1'715'580'000};
  std::size_t remembered = 0, finished = 0;
  std::uint64_t streaks = 0;
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    SCOPED_TRACE(cases[c].zone);
    TzScope tz{cases[c].zone};
    TempStore ts;
    std::int64_t now = bases[c] - 6 * 3600;
    ClockScope clock{now * 1000};
    History h(cases[c].seed);
    for (int i = 0; i < 300; ++i) h.insert(ts.db(), now, store::days_ago(h.pick(-2, 95)));
    ASSERT_TRUE(put_day(ts.store(), store::today(), "- [ ] Water the plants\n- [ ] Call Mom\n- [ ] Pay rent\n"));
    auto other = ts.open_again();
    ASSERT_TRUE(other) << other.error().text();

    for (int step = 0; step < 160; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      switch (h.pick(0, 7)) {
        case 0:
        case 1:
        case 2:
          // Behind the store's back, on its own connection.
          h.change(ts.db(), now);
          break;
        case 3:
          h.change(other->db(), now);
          break;
        case 4: {
          // Through the store: a task of today checked off or back on.
          auto day = ts->day(store::today());
          ASSERT_TRUE(day);
          if (day->tasks.empty()) {
            ASSERT_TRUE(ts->add_task(store::today(), h.text(), {}));
          } else {
            const std::size_t i = static_cast<std::size_t>(h.pick(0, static_cast<std::int64_t>(day->tasks.size()) - 1));
            ASSERT_TRUE(ts->set_done(store::today(), i, day->tasks[i].text, !day->tasks[i].done));
          }
          break;
        }
        case 5: {
          // A write rolled back, with a schedule asked inside it.
          ASSERT_TRUE(ts.db().begin_immediate());
          h.change(ts.db(), now);
          h.change(ts.db(), now);
          EXPECT_TRUE(ts->notifications().ok());
          EXPECT_TRUE(ts->live_task_ids().ok());
          ts.db().rollback_quietly();
          break;
        }
        case 6:
          now += h.pick(60, 2 * 86'400);
          clock.set(now * 1000);
          break;
        default:
          now -= h.pick(60, 86'400);
          clock.set(now * 1000);
          break;
      }
      auto afresh = ts.open_again();
      ASSERT_TRUE(afresh) << afresh.error().text();
      const std::string whole = dump(afresh->notifications());
      EXPECT_EQ(dump(ts->notifications()), whole);
      EXPECT_TRUE(store::notice_memory_use(ts.store()).held);
      auto ids = ts->live_task_ids();
      ASSERT_TRUE(ids);
      EXPECT_EQ(*ids, open_ids_read_whole(ts.db()));
      // The habit history against the query the nudges always made.
      const auto today = game::parse_date(store::today());
      ASSERT_TRUE(today);
      auto read = store::habit_history_before(ts.db(), *today);
      ASSERT_TRUE(read);
      {
        store::NoticeRead hold(ts.store());
        auto kept = store::finished_before(ts.store(), *today);
        ASSERT_TRUE(kept);
        EXPECT_EQ(lines(*kept), lines(*read));
        remembered += store::notice_memory_use(ts.store()).held ? 1 : 0;
        finished += kept->size();
        // The streak a nudge tells, against reckoning it on a store that
        // remembers nothing.
        auto streak = store::streak_of(ts.store());
        auto fresh = store::game_streak(*afresh);
        ASSERT_TRUE(streak && fresh);
        EXPECT_EQ(*streak, *fresh);
        streaks += *fresh;
        for (std::int64_t id = -3; id < 400; id += 7) {
          auto a = store::link_of_task(ts.store(), id);
          auto b = ts->link_of(id);
          ASSERT_TRUE(a && b);
          EXPECT_EQ(*a, *b) << id;
        }
      }
    }
  }
  EXPECT_EQ(remembered, 4u * 160u);
  EXPECT_GT(finished, 10'000u);  // the histories do hold what the nudges learn from
  EXPECT_GT(streaks, 0u);         // and streaks for the nudges to tell
}

// Inside a caller's transaction the memory is left out, and what the caller
// wrote there is read as it stands.
TEST(NoticeMemory, InsideACallersTransactionTheScheduleReadsWhatItSees) {
  TzScope tz{"UTC"};
  TempStore ts;
  ClockScope clock{1'715'580'000'000};
  ASSERT_TRUE(put_day(ts.store(), store::today(), "- [ ] Water the plants\n"));
  auto before = ts->live_task_ids();
  ASSERT_TRUE(before && before->size() == 1);
  ASSERT_TRUE(ts.db().begin_immediate());
  ASSERT_TRUE(ts.db().run("UPDATE task SET done_at = 1715570000"));
  auto inside = ts->live_task_ids();
  EXPECT_FALSE(store::notice_memory_use(ts.store()).held);
  ts.db().rollback_quietly();
  ASSERT_TRUE(inside);
  EXPECT_TRUE(inside->empty());
  auto after = ts->live_task_ids();
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, *before);
}


// The streak a nudge tells follows every write of the tasks, whoever makes
// it, and the day going on: each step changes it, and the remembered one
// must change with it.
TEST(NoticeMemory, TheStreakFollowsEveryWriteOfTheTasksAndTheDay) {
  TzScope tz{"UTC"};
  TempStore ts;
  std::int64_t now = 1'715'580'000;
  ClockScope clock{now * 1000};
  // A task on each of the days from `last` to `first` days ago, added the day
  // before it: a planned day each.
  const auto plan = [&](store::Connection& db, int first, int last) {
    for (int d = first; d <= last; ++d)
      ASSERT_TRUE(db.run("INSERT INTO task(date, pos, text, added_at) VALUES(?1, 0, 'Plan', ?2)", store::days_ago(d),
                         now - (d + 1) * 86'400));
  };
  plan(ts.db(), 1, 12);
  auto other = ts.open_again();
  ASSERT_TRUE(other) << other.error().text();
  const auto remembered = [&] {
    store::NoticeRead hold(ts.store());
    auto streak = store::streak_of(ts.store());
    EXPECT_TRUE(store::notice_memory_use(ts.store()).held);
    return streak ? *streak : ~std::uint64_t{0};
  };
  struct Step {
    const char* what;
    std::function<void()> write;
  };
  const Step steps[] = {
      {"its own connection takes days away",
       [&] { ASSERT_TRUE(ts.db().run("DELETE FROM task WHERE date >= ?1", store::days_ago(6))); }},
      {"another program plans them again", [&] { plan(other->db(), 1, 6); }},
      {"its own connection removes a day's task",
       [&] { ASSERT_TRUE(ts.db().run("UPDATE task SET removed_at = ?2 WHERE date = ?1", store::days_ago(1), now)); }},
      {"another program plans days further back", [&] { plan(other->db(), 13, 30); }},
      {"its own connection moves a plan onto the day without one",
       [&] {
         ASSERT_TRUE(ts.db().run("UPDATE task SET date = ?2 WHERE date = ?1", store::days_ago(25), store::days_ago(1)));
       }},
      {"the next day comes", [&] { clock.set((now += 3 * 86'400) * 1000); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::uint64_t before = remembered();
    step.write();
    const std::uint64_t after = remembered();
    // Reckoned on a store that remembers nothing, after the remembered one:
    // its own remembering must not be what tells the other of the change.
    auto afresh = ts.open_again();
    ASSERT_TRUE(afresh) << afresh.error().text();
    auto fresh = store::game_streak(*afresh);
    ASSERT_TRUE(fresh) << fresh.error().text();
    EXPECT_NE(*fresh, before);  // the step does change the streak
    EXPECT_EQ(after, *fresh);
  }
}

}  // namespace notice_memory_test
}  // namespace
