// The game facts remembered per month of task days: the game, its figures, the
// streak and the seasons answer as the first algorithm over every task row
// does, on random histories with rows written behind the store's back, by
// another program, under a write lock held elsewhere, through a read-only
// store, in several time zones and with the facts dropped or damaged.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/rules/game.h"
#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/game_facts.h"
#include "core/store/local_time.h"
#include "core/store/store.h"
#include "core/store/summaries.h"
#include "core/testing/game_oracle.h"
#include "core/testing/game_rows.h"
#include "core/testing/store_fixture.h"

namespace {

using testing_support::ClockScope;
using testing_support::LangScope;
using testing_support::TempStore;
using testing_support::TzScope;

// 2024-03-25 08:00 UTC, a Monday just before the clocks go forward in
// Europe at the end of the month.
constexpr std::int64_t kStart = 1'711'353'600;

std::int64_t number(store::Connection& db, const std::string& sql) {
  auto n = db.query_int(sql);
  EXPECT_TRUE(n) << sql;
  return n ? n->value_or(-1) : -1;
}

using testing_support::game_rows::entries_from_the_rows;
using testing_support::game_rows::first_game;

// Every answer the facts feed, held to the first algorithm.
void expect_first_answers(store::Store& s, const std::string& season_at) {
  const game::GameView expected = first_game(s);
  auto g = s.game();
  ASSERT_TRUE(g) << g.error().text();
  EXPECT_EQ(game::to_json(*g), game::to_json(expected));
  auto figures = store::game_figures(s);
  ASSERT_TRUE(figures) << figures.error().text();
  figures->says = expected.says;
  EXPECT_EQ(game::to_json(*figures), game::to_json(expected));
  auto streak = store::game_streak(s);
  ASSERT_TRUE(streak) << streak.error().text();
  EXPECT_EQ(*streak, expected.streak);
  const std::vector<game::Entry> entries = entries_from_the_rows(s.db());
  std::uint64_t kept = 0;
  for (const auto& e : entries) kept += e.done && e.routine;
  auto all = s.all_time();
  ASSERT_TRUE(all) << all.error().text();
  EXPECT_EQ(all->routines_kept, static_cast<std::int64_t>(kept));
  EXPECT_EQ(all->leaves, expected.leaves);
  for (bool month : {false, true}) {
    auto season = s.season(month, season_at);
    ASSERT_TRUE(season) << season.error().text();
    EXPECT_EQ(game::to_json(*season), game::to_json(game_oracle::season(entries, month, *game::parse_date(season_at),
                                                                        store::week_start(s))));
  }
}

// Every month's kept facts, where kept in this zone, are those its rows
// give.
void expect_kept_facts_true(store::Connection& db) {
  auto q = db.prepare("SELECT month, facts FROM game_month WHERE facts IS NOT NULL AND zone = ?1");
  ASSERT_TRUE(q);
  q->bind(1, store::zone_mark());
  const std::vector<std::string> dates = testing_support::column(db, "SELECT DISTINCT date FROM task");
  for (;;) {
    auto row = q->step();
    ASSERT_TRUE(row);
    if (!*row) break;
    const std::string month = q->text(0);
    game::History fresh;
    for (const std::string& date : dates)
      if (date.substr(0, 7) == month)
        for (const auto& e : entries_from_the_rows(db, date)) fresh.add(e);
    EXPECT_EQ(q->text(1), store::encode_gathered(fresh.gathered())) << month;
  }
}

TEST(GameFacts, SameAnswersAsEveryTaskRowOverRandomHistories) {
  LangScope lang{l10n::Lang::English};
  const char* zones[] = {"Europe/Warsaw", "America/New_York", "UTC", "Asia/Kolkata"};
  for (std::uint64_t seed : {3u, 11u, 29u, 101u}) {
    SCOPED_TRACE(seed);
    std::optional<TzScope> zone;
    zone.emplace("Europe/Warsaw");
    TempStore ts;
    store::Store& s = ts.store();
    auto other = ts.open_again();
    ASSERT_TRUE(other) << other.error().text();
    std::mt19937_64 rng(seed);
    auto pick = [&](std::int64_t lo, std::int64_t hi) {
      return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
    };
    std::int64_t now = kStart;
    ClockScope clock{now * 1000};
    auto date_near = [&](std::int64_t from_days, std::int64_t to_days) {
      return store::format_time(now + pick(from_days, to_days) * 86'400).substr(0, 10);
    };
    std::uint64_t remembered = 0;
    for (int step = 0; step < 240; ++step) {
      SCOPED_TRACE(step);
      now += pick(0, 9) * 3600 + pick(0, 3599);
      clock.set(now * 1000);
      bool locked = false, dropped = false;
      switch (pick(0, 13)) {
        case 0:
        case 1:
        case 2: {
          // Some far back or ahead, so that a new zone has many months to
          // read again.
          auto added = s.add_task(pick(0, 3) == 0 ? date_near(-700, 60) : date_near(-2, 6),
                                  "Task " + std::to_string(step), {});
          ASSERT_TRUE(added) << added.error().text();
          break;
        }
        case 3:
        case 4: {
          const std::string date = date_near(-2, 2);
          auto day = s.day(date);
          ASSERT_TRUE(day) << day.error().text();
          if (day->tasks.empty()) break;
          const auto& t = day->tasks[pick(0, static_cast<std::int64_t>(day->tasks.size()) - 1)];
          ASSERT_TRUE(s.set_done(date, t.index, t.text, !t.done));
          break;
        }
        case 5: {
          const std::string date = date_near(-4, 4);
          auto day = s.day(date);
          ASSERT_TRUE(day);
          if (day->tasks.empty()) break;
          const auto& t = day->tasks[pick(0, static_cast<std::int64_t>(day->tasks.size()) - 1)];
          ASSERT_TRUE(s.remove_task(date, t.index, t.text));
          break;
        }
        case 6:
          if (pick(0, 1)) {
            (void)s.begin_focus("Write", std::optional<std::int64_t>(pick(1, 90)));
          } else {
            ASSERT_TRUE(s.end_focus());
          }
          break;
        case 7:
          // Rows as sync or an older build writes them: times and days
          // moved, a routine's task, a removal, a row deleted, a day that
          // does not read as a date.
          ASSERT_TRUE(s.db().run("UPDATE task SET added_at = added_at - ?1 WHERE id % 7 = ?2", pick(0, 200'000),
                                 pick(0, 6)));
          ASSERT_TRUE(s.db().run(
              "INSERT INTO task(date, pos, text, added_at, done_at, routine_id) VALUES(?1, 99, 'r', ?2, ?3, ?4)",
              pick(0, 9) == 0 ? std::string("2024-02-30") : date_near(-3, 3), now - pick(0, 300'000),
              pick(0, 1) ? std::optional<std::int64_t>(now - pick(0, 100'000)) : std::nullopt,
              pick(0, 1) ? std::optional<std::int64_t>(1) : std::nullopt));
          ASSERT_TRUE(s.db().run("UPDATE task SET removed_at = ?1 WHERE id = (SELECT max(id) FROM task) - ?2", now,
                                 pick(0, 30)));
          ASSERT_TRUE(s.db().run("UPDATE task SET date = ?1 WHERE id = (SELECT min(id) FROM task) + ?2",
                                 date_near(-5, 5), pick(0, 20)));
          ASSERT_TRUE(s.db().run("UPDATE task SET done_at = NULL, routine_id = NULL WHERE id % 11 = ?1", pick(0, 10)));
          if (pick(0, 2) == 0) {
            ASSERT_TRUE(s.db().run("DELETE FROM task WHERE id % 13 = ?1", pick(0, 12)));
          }
          break;
        case 8: {
          // Another program on the same file.
          auto added = other->add_task(date_near(-1, 3), "Elsewhere " + std::to_string(step), {});
          ASSERT_TRUE(added) << added.error().text();
          ASSERT_TRUE(other->db().run("UPDATE task SET done_at = ?1 WHERE id = (SELECT max(id) FROM task)",
                                      now - pick(0, 50'000)));
          break;
        }
        case 9:
          zone.reset();
          zone.emplace(zones[pick(0, 3)]);
          break;
        case 10:
          // The facts as an older build or a hand leaves them: gone, half
          // gone, damaged, of another zone.
          switch (pick(0, 3)) {
            case 0:
              ASSERT_TRUE(store::drop_game_facts(s.db()));
              dropped = true;
              break;
            case 1:
              ASSERT_TRUE(s.db().exec("DROP TRIGGER game_month_task_changed"));
              ASSERT_TRUE(store::ensure_game_facts(s.db()));
              break;
            case 2:
              ASSERT_TRUE(s.db().run("UPDATE game_month SET facts = 'forged 1 2' WHERE month >= ?1", date_near(-40, 2).substr(0, 7)));
              break;
            default:
              ASSERT_TRUE(s.db().run("UPDATE game_month SET zone = zone + 1 WHERE month <= ?1", date_near(-40, 2).substr(0, 7)));
              break;
          }
          break;
        case 11:
          locked = true;
          break;
        case 12:
          ASSERT_TRUE(s.set_setting("week_start", std::to_string(pick(1, 7))));
          break;
        default:
          ASSERT_TRUE(s.db().run("UPDATE day SET open = 0, done = 3 WHERE date = ?1", date_near(-5, 1)));
          break;
      }
      if (step % 3 != 0 && !locked && !dropped) continue;
      if (dropped) {
        // Without the facts the rows are read; the next open makes them.
        expect_first_answers(s, date_near(-10, 10));
        ASSERT_TRUE(store::ensure_game_facts(s.db()));
      }
      // Through a read-only store: the same answers, and nothing written.
      if (pick(0, 3) == 0) {
        auto ro = store::Store::open_read_only(ts.path());
        ASSERT_TRUE(ro) << ro.error().text();
        const std::int64_t stale = number(s.db(), "SELECT count(*) FROM game_month WHERE facts IS NULL");
        const game::GameView expected = first_game(s);
        auto g = ro->game();
        ASSERT_TRUE(g) << g.error().text();
        EXPECT_EQ(game::to_json(*g), game::to_json(expected));
        EXPECT_EQ(number(s.db(), "SELECT count(*) FROM game_month WHERE facts IS NULL"), stale);
      }
      if (locked) {
        // Another program holds the write lock: the reads neither wait
        // nor remember.
        ASSERT_TRUE(other->db().begin_immediate());
        ASSERT_TRUE(other->db().run("UPDATE task SET done_at = ?1 WHERE id = (SELECT min(id) FROM task)", now));
        const std::int64_t stale = number(s.db(), "SELECT count(*) FROM game_month WHERE facts IS NULL");
        expect_first_answers(s, date_near(-10, 10));
        EXPECT_EQ(number(s.db(), "SELECT count(*) FROM game_month WHERE facts IS NULL"), stale);
        ASSERT_TRUE(other->db().commit());
      }
      expect_first_answers(s, date_near(-10, 10));
      expect_kept_facts_true(s.db());
      // Once read with the lock free, every day is remembered.
      EXPECT_EQ(number(s.db(), "SELECT count(*) FROM game_month WHERE facts IS NULL"), 0);
      remembered += static_cast<std::uint64_t>(number(s.db(), "SELECT count(*) FROM game_month"));
    }
    EXPECT_GT(remembered, 100u);
    // The history grew into something worth comparing.
    const game::GameView last = first_game(s);
    EXPECT_GT(last.badges[0].have, 0u);
    EXPECT_GT(last.steps, 5u);
  }
}

// Only a change to what the game reads of a task forgets its month's
// facts, whichever way the row is written.
TEST(GameFacts, OnlyWhatTheGameReadsOfATaskForgetsItsMonth) {
  TzScope zone{"Europe/Warsaw"};
  ClockScope clock{kStart * 1000};
  const struct {
    const char* name;
    const char* sql;
    std::set<std::string> forgotten;
  } cases[] = {
      {"text", "UPDATE task SET text = 'x' WHERE date = '2024-03-25'", {}},
      {"note and place", "UPDATE task SET note = 'n', place = 'p' WHERE date = '2024-04-26'", {}},
      {"same times written again", "UPDATE task SET added_at = added_at, done_at = done_at, date = date", {}},
      {"reminder", "UPDATE task SET remind_at = 5 WHERE date = '2024-03-25'", {}},
      {"ticked", "UPDATE task SET done_at = 1711360000 WHERE date = '2024-03-25'", {"2024-03"}},
      {"added earlier", "UPDATE task SET added_at = added_at - 60 WHERE date = '2024-04-26'", {"2024-04"}},
      {"moved", "UPDATE task SET date = '2024-06-28' WHERE date = '2024-03-25'", {"2024-03", "2024-06"}},
      {"moved within its month", "UPDATE task SET date = '2024-03-02' WHERE date = '2024-03-25'", {"2024-03"}},
      {"removed", "UPDATE task SET removed_at = 1 WHERE date = '2024-05-27'", {"2024-05"}},
      {"removed again later", "UPDATE task SET removed_at = removed_at + 1 WHERE removed_at IS NOT NULL", {}},
      {"a routine's", "UPDATE task SET routine_id = 4 WHERE date = '2024-04-26'", {"2024-04"}},
      {"another routine's", "UPDATE task SET routine_id = 5 WHERE routine_id IS NOT NULL", {}},
      {"deleted", "DELETE FROM task WHERE date = '2024-05-27'", {"2024-05"}},
      {"added", "INSERT INTO task(date, pos, text, added_at) VALUES('2024-07-02', 0, 'n', 1711353600)", {"2024-07"}},
      {"added on no date", "INSERT INTO task(date, pos, text, added_at) VALUES('someday', 0, 'n', 1711353600)",
       {"someday"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempStore ts;
    for (const char* date : {"2024-03-25", "2024-04-26", "2024-05-27"})
      for (const char* text : {"One", "Two"}) ASSERT_TRUE(ts->add_task(date, text, {}));
    ASSERT_TRUE(ts.db().run("UPDATE task SET removed_at = 7 WHERE text = 'Two' AND date = '2024-05-27'"));
    ASSERT_TRUE(ts.db().run("UPDATE task SET routine_id = 3 WHERE text = 'Two' AND date = '2024-03-25'"));
    ASSERT_TRUE(ts->game());
    ASSERT_EQ(number(ts.db(), "SELECT count(*) FROM game_month WHERE facts IS NULL"), 0);
    ASSERT_TRUE(ts.db().exec(c.sql));
    const auto forgotten = testing_support::column(ts.db(), "SELECT month FROM game_month WHERE facts IS NULL");
    EXPECT_EQ(std::set<std::string>(forgotten.begin(), forgotten.end()), c.forgotten);
    // Read again, the forgotten months are remembered as their rows give them.
    ASSERT_TRUE(ts->game());
    EXPECT_EQ(number(ts.db(), "SELECT count(*) FROM game_month WHERE facts IS NULL"), 0);
    expect_kept_facts_true(ts.db());
  }
}

// After one change only that month is read from its rows again.
TEST(GameFacts, OneChangeReadsOneMonthAgain) {
  TzScope zone{"Europe/Warsaw"};
  ClockScope clock{kStart * 1000};
  TempStore ts;
  for (int d = 0; d < 70; ++d)
    ASSERT_TRUE(ts->add_task(store::format_time(kStart - d * 86'400).substr(0, 10), "Task", {}));
  ASSERT_TRUE(ts->game());
  ASSERT_EQ(number(ts.db(), "SELECT count(*) FROM game_month"), 3);
  ASSERT_TRUE(ts.db().run("UPDATE game_month SET facts = '0 0 0 0 0' WHERE month <> '2024-02'"));
  ASSERT_TRUE(ts->set_done("2024-02-10", 0, "Task", true));
  auto g = ts->game();
  ASSERT_TRUE(g);
  // The other months kept the (here emptied) facts they had: not read
  // again. Only February's 29 tasks count.
  EXPECT_EQ(g->badges[4].have, 29u);
  EXPECT_EQ(number(ts.db(), "SELECT count(*) FROM game_month WHERE facts = '0 0 0 0 0'"), 2);
}

TEST(GameFacts, KeptTextsReadBackAndOthersAreRefused) {
  game::History h;
  const game::Date d = *game::parse_date("2024-03-25");
  h.add(game::Entry{d, {d - std::chrono::days{2}, 100}, game::Moment{d + std::chrono::days{1}, 50'000}, false});
  h.add(game::Entry{d, {d, 40'000}, std::nullopt, true});
  h.add(game::Entry{d, {d, 30'000}, game::Moment{d, 3'000}, true});
  const std::string kept = store::encode_gathered(h.gathered());
  EXPECT_EQ(kept, "3 2 1 2 19805 19807 3 19805 1 0 1 1 0 0 19807 0 1 0 0 0 1 19808 0 1 0 0 1 0");
  auto back = store::decode_gathered(kept);
  ASSERT_TRUE(back);
  EXPECT_EQ(store::encode_gathered(*back), kept);
  EXPECT_EQ(store::encode_gathered(*store::decode_gathered("0 0 0 0 0")), "0 0 0 0 0");
  EXPECT_EQ(store::encode_gathered(*store::decode_gathered("9999999999999999999 0 0 1 -719162 0")),
            "9999999999999999999 0 0 1 -719162 0");
  for (const char* bad : {"", "forged 1 2", "0 0 0 0", "0 0 0 0 0 1", "0 0 0 1 5", "0 0 0 1 99999999 0",
                          "1 0 0 0 1 19805 1 1 1 1 1", "0 0 0 0 0 x", "-1 0 0 0 0", "0 0 0 0 1 19805 1 1 1 1 1 -1",
                          "0  0 0 0 0 ", "0 0 0 0 0 ", "00 0 0 0 0", "0 0 0 1 -0 0", "0 0 0 1 -719163 0",
                          "18446744073709551616 0 0 0 0", "1000000000000000000000 0 0 0 0"})
    EXPECT_FALSE(store::decode_gathered(bad)) << bad;
}

// The mark tells zones apart, and the same zone named again marks alike; a
// zone named another way marks otherwise and is only read again.
TEST(GameFacts, TheZoneMarkFollowsTheZonesRules) {
  std::int64_t warsaw = 0, by_path = 0, new_york = 0, utc = 0;
  {
    TzScope z{"Europe/Warsaw"};
    warsaw = store::zone_mark();
  }
  {
    TzScope z{"/usr/share/zoneinfo/Europe/Warsaw"};
    by_path = store::zone_mark();
  }
  {
    TzScope z{"America/New_York"};
    new_york = store::zone_mark();
  }
  {
    TzScope z{"UTC"};
    utc = store::zone_mark();
  }
  EXPECT_NE(warsaw, new_york);
  EXPECT_NE(warsaw, utc);
  EXPECT_NE(new_york, utc);
  EXPECT_NE(warsaw, by_path);
  TzScope z{"Europe/Warsaw"};
  EXPECT_EQ(store::zone_mark(), warsaw);
}

}  // namespace
