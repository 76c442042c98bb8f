// The app's unfinished list, read with one statement over the range's task
// rows (in the order of their ids or of their days) or day by day where
// finished days hold most of them, is the list read with one statement a
// day, over random histories: pages written by the store, task rows
// changed, doubled, moved, cut loose or taken away behind its back,
// tracking finished and running, counts that disagree with the page, day
// rows moved or removed while their task rows stay.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/md/md.h"
#include "core/store/day.h"
#include "core/store/lists.h"
#include "core/store/store.h"
#include "core/store/unfinished_tasks.h"
#include "core/testing/days.h"
#include "core/testing/random_pages.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

using testing_support::ClockScope;
using testing_support::LangScope;
using testing_support::TempStore;
using testing_support::TzScope;
using testing_support::random_task_page;

constexpr std::int64_t kNow = 1'715'335'200;  // 2024-05-10 10:00 UTC

// The list as it was read before: each day with open tasks by its stored
// count, newest first, its page parsed and its open tasks completed by a
// statement of the day's own rows.
store::Result<std::vector<store::DayTasks>> day_by_day(store::Connection& db, const std::string& from,
                                                       const std::string& to) {
  auto q = db.prepare("SELECT date, body FROM day WHERE open > 0 AND date BETWEEN ?1 AND ?2 ORDER BY date DESC");
  if (!q) return q.error();
  q->bind(1, from).bind(2, to);
  std::vector<store::DayTasks> out;
  for (;;) {
    auto more = q->step();
    if (!more) return more.error();
    if (!*more) break;
    store::DayTasks day{q->text(0), {}};
    auto open =
        store::fill_some_tasks(db, day.date, md::tasks(q->text(1)), [](const md::Task& t) { return !t.done; });
    if (!open) return open.error();
    day.tasks = std::move(*open);
    out.push_back(std::move(day));
  }
  return out;
}

// Everything a listed task carries, positions included, for comparing and
// for showing what differs.
std::string shown(const std::vector<store::DayTasks>& days) {
  std::string out;
  for (const auto& day : days) {
    out += day.date + "\n";
    for (const auto& t : day.tasks) {
      out += "  " + nlohmann::json(t).dump() + " " + std::to_string(t.marker_at) + "/" +
             std::to_string(t.text_end) + "/" + std::to_string(t.item_start) + "/" + std::to_string(t.item_end) +
             "\n";
    }
  }
  return out;
}

bool same(const std::vector<store::DayTasks>& a, const std::vector<store::DayTasks>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].date != b[i].date || a[i].tasks != b[i].tasks) return false;
  return true;
}

// Days over two months and one outside them, so that the ranges below
// cut through them.
std::string date_of(std::mt19937& rng) {
  static const char* const dates[] = {"2024-03-31", "2024-04-01", "2024-04-02", "2024-04-03", "2024-04-15",
                                      "2024-04-29", "2024-04-30", "2024-05-01", "2024-05-02", "2024-05-09",
                                      "2024-05-10", "2024-05-31", "2024-06-01"};
  return dates[rng() % std::size(dates)];
}

std::string all_done(std::string page) {
  for (std::size_t at = page.find("[ ]"); at != std::string::npos; at = page.find("[ ]", at)) page[at + 1] = 'x';
  return page;
}

// A note, link or place of each kind the completion makes something of.
const char* const kNotes[] = {"", "", "See https://example.org/notes and **this**", "- [ ] inner\n- [x] done",
                              "plain words", "Call +48 123 456 789 at www.example.com"};
const char* const kLinks[] = {"", "", "https://example.org/a", "not a link at all", "zoommtg://zoom.us/join?confno=1"};
const char* const kPlaces[] = {
    "", "{\"name\":\"Cafe\",\"address\":\"Main St 1\",\"lat\":52.2,\"lon\":21.0,\"url\":\"\"}",
    "{\"name\":\"Park\",\"address\":\"\",\"lat\":null,\"lon\":null,\"url\":\"https://maps.example/p\"}",
    "{broken", "[]"};

std::int64_t any_task_id(store::Connection& db, std::mt19937& rng) {
  auto n = db.query_int("SELECT max(id) FROM task");
  const std::int64_t most = n && *n ? **n : 0;
  return most <= 0 ? 1 : 1 + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(most + 1));
}

// Which way the read below takes, by the same rules as the store's, only
// so the test can tell that every way was taken: 0 through the index of
// the days, 1 in the table's order of ids, 2 day by day.
int way_of(store::Connection& db, const std::string& from, const std::string& to) {
  auto q = db.prepare(
      "SELECT coalesce(sum(CASE WHEN open > 0 THEN open + done END), 0), "
      "coalesce(sum(CASE WHEN open > 0 THEN 0 ELSE done END), 0) FROM day WHERE date BETWEEN ?1 AND ?2");
  EXPECT_TRUE(q.ok());
  q->bind(1, from).bind(2, to);
  EXPECT_TRUE(*q->step());
  if (q->int64(1) > q->int64(0)) return 2;
  auto ids = db.prepare("SELECT min(id), max(id), count(*) FROM task WHERE date BETWEEN ?1 AND ?2");
  EXPECT_TRUE(ids.ok());
  ids->bind(1, from).bind(2, to);
  EXPECT_TRUE(*ids->step());
  if (ids->is_null(0)) return 0;
  return ids->int64(1) - ids->int64(0) < 2 * ids->int64(2) ? 1 : 0;
}

class UnfinishedTasks : public ::testing::Test {
 protected:
  TzScope tz_{"Europe/Warsaw"};
  ClockScope clock_{kNow * 1000};
  LangScope lang_{l10n::Lang::English};
};

TEST_F(UnfinishedTasks, SameListAsReadingEachDayOnItsOwnOverRandomHistories) {
  std::mt19937 rng(20261219);
  const std::pair<std::string, std::string> ranges[] = {{"0001-01-01", "9999-12-31"},
                                                         {"2024-04-01", "2024-05-01"},
                                                         {"2024-04-30", "2024-04-30"},
                                                         {"2024-05-02", "2024-04-01"},
                                                         {"2024-04-02x", "2024-05-09"}};
  int ways[3] = {0, 0, 0};
  for (int round = 0; round < 60; ++round) {
    TempStore db;
    auto& conn = db.db();
    // Half the rounds mostly finish their days, so that finished days hold
    // most rows and the rows are asked day by day.
    const bool finished_days = round % 2 == 1;
    for (int step = 0; step < 50; ++step) {
      const std::string where = "round " + std::to_string(round) + " step " + std::to_string(step);
      const std::string date = date_of(rng);
      switch (rng() % 12) {
        case 0: {  // a row's stored fields, changed behind the store's back
          ASSERT_TRUE(conn.run(
              "UPDATE task SET note = ?2, link = ?3, place = nullif(?4, ''), remind_at = ?5, start = ?6, "
              "minutes = ?7, muted = ?8, routine_id = ?9, done_at = ?10 WHERE id = ?1",
              any_task_id(conn, rng), kNotes[rng() % std::size(kNotes)], kLinks[rng() % std::size(kLinks)],
              kPlaces[rng() % std::size(kPlaces)], rng() % 2 ? std::optional<std::int64_t>(kNow + 600) : std::nullopt,
              rng() % 2 ? std::optional<std::int64_t>(540) : std::nullopt,
              rng() % 2 ? std::optional<std::int64_t>(45) : std::nullopt, static_cast<std::int64_t>(rng() % 2),
              rng() % 3 ? std::optional<std::int64_t>() : std::optional<std::int64_t>(7),
              rng() % 3 ? std::optional<std::int64_t>() : std::optional<std::int64_t>(kNow - 60)))
              << where;
          break;
        }
        case 1:  // a second row claiming a position, or one beyond the page, its id perhaps below zero
          ASSERT_TRUE(conn.run(
              "INSERT INTO task(id, date, pos, text, added_at, note) VALUES(?1, ?2, ?3, 'Doubled', ?4, ?5)",
              rng() % 4 == 0 ? std::optional<std::int64_t>(-1 - step) : std::nullopt, date,
              static_cast<std::int64_t>(rng() % 8) - 1, kNow - static_cast<std::int64_t>(rng() % 5000),
              kNotes[rng() % std::size(kNotes)]))
              << where;
          break;
        case 2:  // a row taken away, its position changed or moved to another day
          if (rng() % 3 == 0) {
            ASSERT_TRUE(conn.run("UPDATE task SET removed_at = ?2 WHERE id = ?1", any_task_id(conn, rng), kNow));
          } else if (rng() % 2) {
            ASSERT_TRUE(conn.run("UPDATE task SET pos = ?2 WHERE id = ?1", any_task_id(conn, rng),
                                 static_cast<std::int64_t>(rng() % 6)));
          } else {
            ASSERT_TRUE(conn.run("UPDATE task SET date = ?2 WHERE id = ?1", any_task_id(conn, rng), date));
          }
          break;
        case 3: {  // tracking, finished or running, of any task, live or not
          const std::int64_t started = kNow - static_cast<std::int64_t>(rng() % 7200);
          ASSERT_TRUE(conn.run("INSERT INTO track(task_id, started, ended) VALUES(?1, ?2, ?3)",
                               any_task_id(conn, rng), started,
                               rng() % 3 ? std::optional<std::int64_t>(started + 1 + static_cast<std::int64_t>(rng() % 900))
                                         : std::nullopt));
          break;
        }
        case 4:  // the stored open count disagrees with the page
          ASSERT_TRUE(conn.run("UPDATE day SET open = ?2 WHERE date = ?1", date,
                               static_cast<std::int64_t>(rng() % 3)));
          break;
        case 5:  // a day row gone or moved, its task rows left where they were
          if (rng() % 2) {
            ASSERT_TRUE(conn.run("DELETE FROM day WHERE date = ?1", date));
          } else {
            const std::string to = rng() % 2 ? date_of(rng) : "2024-04-02x";
            ASSERT_TRUE(conn.run("DELETE FROM day WHERE date = ?1", to));
            ASSERT_TRUE(conn.run("UPDATE day SET date = ?2 WHERE date = ?1", date, to));
          }
          break;
        case 6: {  // through the store: a task of a page tracked for a while
          auto day = db->day(date);
          ASSERT_TRUE(day) << day.error().text();
          if (!day->tasks.empty()) {
            const auto& t = day->tasks[rng() % day->tasks.size()];
            if (db->start_tracking(date, t.index, t.text) && rng() % 2) {
              ASSERT_TRUE(db->stop_tracking());
            }
          }
          break;
        }
        default: {
          std::string page = random_task_page(rng, rng() % 2 == 0);
          if (finished_days && rng() % 5 != 0) page = all_done(page);
          auto put = testing_support::put_day(db.store(), date, page);
          ASSERT_TRUE(put) << put.error().text() << " " << where;
        }
      }
      if (rng() % 2 == 0) {
        const auto& [from, to] = ranges[rng() % std::size(ranges)];
        ++ways[way_of(conn, from, to)];
        auto want = day_by_day(conn, from, to);
        ASSERT_TRUE(want) << want.error().text();
        auto got = db->unfinished(from, to);
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_TRUE(same(*got, *want)) << where << " " << from << ".." << to << "\ngot:\n"
                                       << shown(*got) << "want:\n"
                                       << shown(*want);
      }
    }
    for (const auto& [from, to] : ranges) {
      auto want = day_by_day(conn, from, to);
      ASSERT_TRUE(want);
      auto got = db->unfinished(from, to);
      ASSERT_TRUE(got);
      EXPECT_TRUE(same(*got, *want)) << "round " << round << " " << from << ".." << to << "\ngot:\n"
                                     << shown(*got) << "want:\n"
                                     << shown(*want);
    }
  }
  EXPECT_GT(ways[0], 50);
  EXPECT_GT(ways[1], 50);
  EXPECT_GT(ways[2], 50);
}

// A position that two live rows claim shows the newer row's fields, as
// the day's own view shows them.
TEST_F(UnfinishedTasks, ADoubledPositionShowsTheNewerRowAsTheDayDoes) {
  TempStore db;
  ASSERT_TRUE(testing_support::put_day(db.store(), "2024-05-01", "- [ ] Call\n- [ ] Write\n"));
  ASSERT_TRUE(db.db().run("INSERT INTO task(date, pos, text, added_at, note) VALUES('2024-05-01', 1, 'Write', 5, "
                          "'the newer row')"));
  auto day = db->day("2024-05-01");
  ASSERT_TRUE(day);
  ASSERT_EQ(day->tasks.size(), 2u);
  EXPECT_EQ(day->tasks[1].note, "the newer row");
  auto got = db->unfinished("2024-05-01", "2024-05-01");
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  ASSERT_EQ((*got)[0].tasks.size(), 2u);
  EXPECT_EQ((*got)[0].tasks[1].note, "the newer row");
  EXPECT_EQ((*got)[0].tasks, day->tasks);
}

int note_statement(unsigned, void* out, void* stmt, void*) {
  static_cast<std::vector<std::string>*>(out)->push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
  return 0;
}

// How many statements that read the fields of task rows the list runs.
std::size_t task_reads(TempStore& db, const std::string& from, const std::string& to, std::size_t& days) {
  std::vector<std::string> ran;
  sqlite3_trace_v2(db.db().raw(), SQLITE_TRACE_STMT, note_statement, &ran);
  auto got = db->unfinished(from, to);
  sqlite3_trace_v2(db.db().raw(), 0, nullptr, nullptr);
  EXPECT_TRUE(got);
  days = got ? got->size() : 0;
  std::size_t n = 0;
  for (const auto& sql : ran) n += sql.find("note, link, place") != std::string::npos ? 1 : 0;
  return n;
}

// A month of days with open tasks asks for its task rows once, not once a
// day; where finished days hold most of the rows, the listed days' rows are
// asked day by day, and the finished days' rows are not read at all.
TEST_F(UnfinishedTasks, AMonthWithOpenTasksAsksForItsTaskRowsOnce) {
  TempStore db;
  for (int d = 1; d <= 31; ++d) {
    const std::string date = "2024-05-" + std::string(d < 10 ? "0" : "") + std::to_string(d);
    ASSERT_TRUE(testing_support::put_day(db.store(), date, "- [ ] Call\n- [x] Write\n- [ ] Read\n"));
  }
  std::size_t days = 0;
  EXPECT_EQ(task_reads(db, "2024-05-01", "2024-05-31", days), 1u);
  EXPECT_EQ(days, 31u);
  for (int d = 1; d <= 28; ++d) {
    const std::string date = "2024-05-" + std::string(d < 10 ? "0" : "") + std::to_string(d);
    ASSERT_TRUE(testing_support::put_day(db.store(), date, "- [x] Call\n- [x] Write\n- [x] Read\n"));
  }
  EXPECT_EQ(task_reads(db, "2024-05-01", "2024-05-31", days), 3u);
  EXPECT_EQ(days, 3u);
}

// A page once read is not read again while its text stays: asked again,
// the list reads only the pages that changed, and still answers as a
// reading of every page does.
TEST_F(UnfinishedTasks, APageIsReadAgainOnlyOnceItsTextChanged) {
  TempStore db;
  const std::string token = std::to_string(std::random_device{}());
  for (const char* date : {"2024-05-01", "2024-05-02", "2024-05-03"})
    ASSERT_TRUE(testing_support::put_day(db.store(), date, std::string("- [ ] Call ") + date + " " + token + "\n"));
  const std::size_t before = store::pages_remembered();
  ASSERT_TRUE(db->unfinished("2024-05-01", "2024-05-31"));
  EXPECT_EQ(store::pages_remembered(), before + 3);
  ASSERT_TRUE(db->unfinished("2024-05-01", "2024-05-31"));
  EXPECT_EQ(store::pages_remembered(), before + 3);
  ASSERT_TRUE(db.db().run("UPDATE day SET body = '- [x] Call\n- [ ] Write ' || ?1 || '\n' WHERE date = '2024-05-02'",
                          token));
  auto got = db->unfinished("2024-05-01", "2024-05-31");
  ASSERT_TRUE(got);
  EXPECT_EQ(store::pages_remembered(), before + 4);
  auto want = day_by_day(db.db(), "2024-05-01", "2024-05-31");
  ASSERT_TRUE(want);
  EXPECT_TRUE(same(*got, *want)) << shown(*got) << shown(*want);
  ASSERT_EQ(got->size(), 3u);
  ASSERT_EQ((*got)[1].tasks.size(), 1u);
  EXPECT_EQ((*got)[1].tasks[0].text, "Write " + token);
  EXPECT_EQ((*got)[1].tasks[0].index, 1u);
}

}  // namespace
