// The reads across a routine's whole log (kept days and the next day of a
// routine that repeats after finishing) give the same answers as the plain
// aggregates over every log row, on random histories: rows without a task,
// rows naming a task that is gone, and tasks open, finished, removed or
// purged, on their own day or moved.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "core/rules/routine.h"
#include "core/store/routines.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

using testing_support::TempStore;

// The kept days as every row of the log joined with its task says them.
std::map<std::int64_t, store::Kept> kept_reference(store::Connection& db, const std::string& today) {
  auto q = db.prepare(
      "SELECT l.routine_id, k.date, max(k.done_at IS NOT NULL) FROM routine_log l JOIN task k ON k.id = "
      "l.task_id WHERE k.removed_at IS NULL AND k.date <> '' GROUP BY l.routine_id, k.date ORDER BY "
      "l.routine_id, k.date");
  EXPECT_TRUE(q);
  std::map<std::int64_t, store::Kept> kept;
  for (;;) {
    auto more = q->step();
    EXPECT_TRUE(more);
    if (!more || !*more) break;
    store::Kept& k = kept[q->int64(0)];
    if (q->int64(2) != 0) {
      ++k.kept;
      k.missed = false;
    } else if (q->text(1) < today) {
      k.missed = true;
    }
  }
  return kept;
}

// The next day of an `after` rule from one aggregate over every log row.
std::pair<bool, std::optional<routine::Date>> after_reference(store::Connection& db, std::int64_t id,
                                                              const routine::Rule& rule, const routine::Date& from) {
  auto q = db.prepare(
      "SELECT coalesce(max(k.removed_at IS NULL AND k.done_at IS NULL AND k.date <> ''), 0), "
      "max(CASE WHEN k.done_at IS NOT NULL AND k.removed_at IS NULL THEN date(k.done_at, 'unixepoch', "
      "'localtime') ELSE l.date END) FROM routine_log l LEFT JOIN task k ON k.id = l.task_id WHERE "
      "l.routine_id = ?1");
  EXPECT_TRUE(q);
  q->bind(1, id);
  auto row = q->step();
  EXPECT_TRUE(row);
  if (*row && q->int64(0) != 0) return {true, std::nullopt};
  routine::Date start = from;
  if (*row)
    if (auto last = q->opt_text(1))
      if (auto day = routine::read_date(*last))
        start = std::max(from, routine::add_days(*day, static_cast<std::int64_t>(rule.every)));
  auto dates = rule.next(start, 1);
  return {false, dates.empty() ? std::nullopt : std::optional<routine::Date>(dates.front())};
}

std::string day_text(int n) { return routine::format_date(routine::add_days(*routine::read_date("2026-01-01"), n)); }

// Writes a random history of `routines` routines straight into the tables.
void random_history(store::Connection& db, std::mt19937& rng, int routines) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int r = 1; r <= routines; ++r) {
    const std::string rule = R"({"unit":"day","every":)" + std::to_string(1 + pick(4)) +
                             R"(,"after":true,"start":")" + day_text(pick(40)) + R"("})";
    ASSERT_TRUE(db.run("INSERT INTO routine(id, text, rule) VALUES(?1, ?2, ?3)", r, "Routine " + std::to_string(r),
                       rule));
    const int rows = pick(30);
    for (int i = 0; i < rows; ++i) {
      const std::string date = day_text(pick(200));
      std::optional<std::int64_t> task;
      switch (pick(4)) {
        case 0: break;  // skipped before it had a task, or its task purged long ago
        case 1: task = 100000 + pick(1000); break;  // a task that is gone
        default: {
          // A task of its own day or another, open, finished (at any hour),
          // removed, or purged to the empty day.
          const std::string on = pick(5) == 0 ? std::string() : pick(3) == 0 ? day_text(pick(200)) : date;
          std::optional<std::int64_t> done, removed;
          if (pick(2)) done = 1'767'222'000 + static_cast<std::int64_t>(pick(200)) * 86400 + pick(86400);
          if (pick(4) == 0) removed = 1'767'300'000;
          ASSERT_TRUE(db.run("INSERT INTO task(date, pos, text, added_at, done_at, removed_at) "
                             "VALUES(?1, ?2, ?3, 0, ?4, ?5)",
                             on, i, "Routine " + std::to_string(r), done, removed));
          task = db.last_insert_rowid();
        }
      }
      ASSERT_TRUE(db.run("INSERT OR IGNORE INTO routine_log(routine_id, date, task_id) VALUES(?1, ?2, ?3)", r, date,
                         task));
    }
  }
}

TEST(RoutineLogReads, SameAnswersAsTheWholeLogOnRandomHistories) {
  testing_support::TzScope zone("Europe/Warsaw");
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    TempStore s;
    std::mt19937 rng(seed);
    ASSERT_TRUE(s->write([&]() -> store::Status {
      random_history(s.db(), rng, 12);
      return {};
    }));
    for (const int today : {0, 60, 120, 199, 260}) {
      const std::string today_text = day_text(today);
      auto kept = s->kept_on(today_text);
      ASSERT_TRUE(kept);
      const auto expected = kept_reference(s.db(), today_text);
      ASSERT_EQ(kept->size(), expected.size());
      for (const auto& [id, k] : expected) {
        ASSERT_TRUE(kept->contains(id)) << id;
        EXPECT_EQ(kept->at(id).kept, k.kept) << id;
        EXPECT_EQ(kept->at(id).missed, k.missed) << id;
      }
      for (std::int64_t id = 1; id <= 13; ++id) {
        const auto rule = *routine::Rule::read(R"({"unit":"day","every":)" + std::to_string(1 + id % 4) +
                                               R"(,"after":true,"start":"2026-01-05"})");
        const auto from = *routine::read_date(today_text);
        auto next = store::after_next(s.db(), id, rule, from);
        ASSERT_TRUE(next);
        EXPECT_EQ(*next, after_reference(s.db(), id, rule, from)) << id << " " << today_text;
      }
    }
  }
}

// The reads over a routine's log go by the rows that name a task, so that
// years of hand-outs whose tasks are gone are not read each time.
TEST(RoutineLogReads, LogReadsGoByTheRowsThatNameATask) {
  TempStore s;
  const struct {
    const char* name;
    const char* sql;
  } reads[] = {
      {"kept days",
       "EXPLAIN QUERY PLAN SELECT l.routine_id, k.date, max(k.done_at IS NOT NULL) FROM routine_log l JOIN task k "
       "ON k.id = l.task_id WHERE l.task_id IS NOT NULL AND k.removed_at IS NULL AND k.date <> '' GROUP BY "
       "l.routine_id, k.date ORDER BY l.routine_id, k.date"},
      {"after finishing",
       "EXPLAIN QUERY PLAN SELECT k.id FROM routine_log l LEFT JOIN task k ON k.id = l.task_id WHERE "
       "l.routine_id = 1 AND l.task_id IS NOT NULL"},
  };
  for (const auto& read : reads) {
    auto q = s.db().prepare(read.sql);
    ASSERT_TRUE(q) << read.name;
    std::string plan;
    for (;;) {
      auto more = q->step();
      ASSERT_TRUE(more);
      if (!*more) break;
      plan += q->text(3) + "\n";
    }
    EXPECT_NE(plan.find("routine_log_task"), std::string::npos) << read.name << ":\n" << plan;
  }
}

}  // namespace
