// The hand-out reads a day's rows at once instead of asking per routine and
// per line; on random histories it must leave the database exactly as the
// queries one by one leave it: the same pages, revisions, rows, log and
// change stamps.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/base/dates.h"
#include "core/rules/routine.h"
#include "core/store/day.h"
#include "core/store/hand_out.h"
#include "core/store/routines.h"
#include "core/store/store.h"
#include "core/testing/routine_fixture.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

using testing_support::TempStore;

// The whole database, one line a row in key order. The stamps' clock and
// the revisions' wall time are SQLite's own, which runs on between the two
// stores: those two values are left out, their rows are not.
std::string dump(store::Connection& db) {
  std::string out;
  auto tables = testing_support::column(
      db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
          "ORDER BY name");
  for (const std::string& table : tables) {
    auto q = db.prepare_once("SELECT * FROM " + store::quoted_identifier(table));
    if (!q) throw std::runtime_error(q.error().text());
    std::vector<std::string> rows;
    for (;;) {
      auto more = q->step();
      if (!more) throw std::runtime_error(more.error().text());
      if (!*more) break;
      std::string row = table;
      for (int c = 0; c < q->columns(); ++c) {
        const std::string name = sqlite3_column_name(q->raw(), c);
        if ((table == "sync_early" && name == "ms") || (table == "revision" && name == "at")) continue;
        row += q->is_null(c) ? " NULL" : " '" + q->text(c) + "'";
      }
      // Each store made its own copy's id when it was opened.
      if (table != "sync_kv" || q->text(0) != "origin") rows.push_back(std::move(row));
    }
    std::sort(rows.begin(), rows.end());
    for (auto& r : rows) out += r + "\n";
  }
  return out;
}

// Two stores that are told the same things, the first handing out with
// the queries one by one (also where saving a routine hands out today),
// the second with the day read at once; SQLite's random source (the uids
// of new rows) is set back before the second store hears each one.
class Twins {
 public:
  void both(const std::function<void(store::Store&)>& step) {
    sqlite3_test_control(SQLITE_TESTCTRL_PRNG_SAVE);
    store::hand_out_day_reads_for_testing(false);
    step(a_.store());
    store::hand_out_day_reads_for_testing(true);
    sqlite3_test_control(SQLITE_TESTCTRL_PRNG_RESTORE);
    step(b_.store());
  }
  void hand_out(const std::string& date, bool future_only, std::optional<std::int64_t> only) {
    sqlite3_test_control(SQLITE_TESTCTRL_PRNG_SAVE);
    store::hand_out_day_reads_for_testing(false);
    auto one = a_->hand_out(date, future_only, only);
    store::hand_out_day_reads_for_testing(true);
    sqlite3_test_control(SQLITE_TESTCTRL_PRNG_RESTORE);
    auto other = b_->hand_out(date, future_only, only);
    ASSERT_EQ(one.ok(), other.ok());
    if (!one.ok()) {
      EXPECT_EQ(one.error().text(), other.error().text());
    }
  }
  store::Connection& a() { return a_.db(); }
  store::Connection& b() { return b_.db(); }

 private:
  TempStore a_, b_;
};

const std::vector<std::string> kTexts = {"Stretch", "Read", "Water the plants", "Call *mum*", "Read", "Tea #home"};

std::string rule_of(std::mt19937& rng) {
  switch (rng() % 4) {
    case 0: return R"({"unit":"day","start":"2026-03-01"})";
    case 1: return R"({"unit":"week","weekdays":[2,3,4],"start":"2026-03-01"})";
    case 2: return R"({"unit":"day","every":2,"start":"2026-03-01"})";
    default: return R"({"unit":"day","every":1,"after":true,"start":"2026-03-01"})";
  }
}

// A page of a few lines: some the routines' own texts, some done, a
// heading and a nested line now and then.
std::string page_of(std::mt19937& rng) {
  std::string out;
  if (rng() % 3 == 0) out += "# Plan\n\n";
  const int n = static_cast<int>(rng() % 7);
  for (int i = 0; i < n; ++i) {
    if (rng() % 5 == 0) out += "  ";
    out += rng() % 4 == 0 ? "- [x] " : "- [ ] ";
    out += rng() % 2 ? kTexts[rng() % kTexts.size()] : "Other " + std::to_string(rng() % 4);
    out += "\n";
    if (rng() % 6 == 0) out += "A plain line\n";
  }
  // Done tasks close the list often: new lines go in before them.
  if (rng() % 2) out += rng() % 2 ? "- [x] Done\n" : "- [x] Done\n- [x] Read\n";
  return out;
}

TEST(HandOutDayReads, LeaveTheDatabaseAsTheQueriesOneByOneDoOnRandomHistories) {
  testing_support::TzScope zone("Europe/Warsaw");
  testing_support::ClockScope clock(testing_support::RoutineStore::instant("2026-03-10 06:00") * 1000);
  testing_support::LangScope lang(l10n::Lang::English);
  const std::vector<std::string> days = {"2026-03-10", "2026-03-11", "2026-03-12", "2026-03-13"};
  for (unsigned seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    Twins t;
    std::vector<std::int64_t> ids;
    // Pages first, then routines (saving one hands out today), then edits
    // that drop lines, so that removed rows with a routine's text exist.
    for (const auto& d : days)
      if (rng() % 2) {
        const std::string body = page_of(rng);
        t.both([&](store::Store& s) { ASSERT_TRUE(s.save(d, 0, body).ok()); });
      }
    const int routines = 1 + static_cast<int>(rng() % 5);
    for (int i = 0; i < routines; ++i) {
      const std::string text = kTexts[rng() % kTexts.size()];
      const std::string rule = rule_of(rng);
      const std::optional<std::string> remind =
          rng() % 3 ? std::optional<std::string>(rng() % 2 ? "07:30" : "05:00") : std::nullopt;
      const std::int64_t minutes = 5 + static_cast<std::int64_t>(rng() % 4) * 10;
      std::optional<std::int64_t> first;
      t.both([&](store::Store& s) {
        auto parsed = routine::Rule::parse(rule);
        ASSERT_TRUE(parsed.ok());
        auto id = s.save_routine(std::nullopt, text, *parsed, remind, minutes);
        ASSERT_TRUE(id.ok());
        if (!first) first = *id;
        EXPECT_EQ(*first, *id);
      });
      if (first) ids.push_back(*first);
    }
    for (int k = 0; k < 6; ++k) {
      const std::string& d = days[rng() % days.size()];
      const std::string body = page_of(rng);
      const bool behind = rng() % 4 == 0;
      t.both([&](store::Store& s) {
        if (behind) {
          // Written by a program that does not line up the rows.
          ASSERT_TRUE(s.db().run("INSERT INTO day(date, body, rev, open, done) VALUES(?1, ?2, 1, 0, 0) "
                                 "ON CONFLICT(date) DO UPDATE SET body = ?2",
                                 d, body)
                          .ok());
          return;
        }
        auto stored = store::read_day(s.db(), d);
        ASSERT_TRUE(stored.ok());
        ASSERT_TRUE(s.save(d, stored->rev, body).ok());
      });
      if (rng() % 3 == 0) {
        const std::string& other = days[rng() % days.size()];
        const bool future_only = rng() % 2;
        t.hand_out(other, future_only, std::nullopt);
      }
    }
    // A deleted routine keeps its log: the lines it handed out stay its own,
    // and a new routine of the same text does not adopt them.
    if (rng() % 2) {
      const std::int64_t gone = ids.front();
      std::string text;
      t.both([&](store::Store& s) {
        auto all = s.routines();
        ASSERT_TRUE(all.ok());
        for (const auto& r : *all)
          if (r.id == gone) text = r.text;
        ASSERT_TRUE(s.delete_routine(gone).ok());
        auto parsed = routine::Rule::parse(R"({"unit":"day","start":"2026-03-01"})");
        ASSERT_TRUE(parsed.ok());
        ASSERT_TRUE(s.save_routine(std::nullopt, text, *parsed, std::nullopt, 30).ok());
      });
      ids.erase(ids.begin());
    }
    // The hand-outs compared: every day, now and then one routine alone,
    // some days twice.
    for (int k = 0; k < 6; ++k) {
      const std::string& d = days[rng() % days.size()];
      std::optional<std::int64_t> only;
      if (rng() % 4 == 0 && !ids.empty()) only = ids[rng() % ids.size()];
      t.hand_out(d, rng() % 2, only);
      if (rng() % 3 == 0) {
        const std::string body = page_of(rng);
        t.both([&](store::Store& s) {
          auto stored = store::read_day(s.db(), d);
          ASSERT_TRUE(stored.ok());
          ASSERT_TRUE(s.save(d, stored->rev, body).ok());
        });
      }
    }
    EXPECT_EQ(dump(t.a()), dump(t.b()));
    EXPECT_GT(testing_support::column(t.b(), "SELECT 1 FROM routine_log").size(), 0u);
  }
}

}  // namespace
