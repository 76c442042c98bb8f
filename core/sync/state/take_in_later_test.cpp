// Days put off by a take-in keep their 'later' marks from one take-in to
// the next rather than having them all deleted and written again. Over
// random histories (pages from another device, local edits between the
// take-ins, marks written twice or turned 'stale' behind the take-in's
// back) every take-in leaves exactly the tables that deleting and writing
// all of them leaves, started from the same database.
#include "core/sync/state/take_in.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "core/store/day.h"
#include "core/store/store.h"
#include "core/sync/state/state.h"
#include "core/sync/state/reg.h"
#include "core/testing/store_fixture.h"
#include "core/testing/synced.h"

namespace {
namespace take_in_later_test {

namespace state = corvane::sync::state;
using testing_support::ClockScope;
using testing_support::TempStore;

constexpr std::int64_t kNow = 1'750'000'000'000;
const std::string kMe = "00000000000000aa";
const std::string kPeer = "00000000000000bb";

std::string date_of(int n) {
  const int month = 3 + n / 28 % 9, day = 1 + n % 28;
  return "2025-" + std::string(month < 10 ? "0" : "") + std::to_string(month) + "-" + (day < 10 ? "0" : "") +
         std::to_string(day);
}

const char* const kWords[] = {"milk", "call mum", "read", "walk #home", "pay bills", "plan **it**", "x"};

std::string random_page(std::mt19937& rng) {
  std::string page;
  const int lines = 1 + static_cast<int>(rng() % 5);
  for (int i = 0; i < lines; ++i) {
    if (i) page += '\n';
    switch (rng() % 4) {
      case 0: page += "- [x] "; break;
      case 1: page += "note "; break;
      default: page += "- [ ] "; break;
    }
    page += kWords[rng() % std::size(kWords)];
  }
  return page;
}

void save(store::Store& s, const std::string& date, const std::string& body) {
  auto day = s.day(date);
  ASSERT_TRUE(day.ok()) << day.error().text();
  auto saved = s.save(date, day->rev, body);
  ASSERT_TRUE(saved.ok()) << saved.error().text();
}

// Every row of every table, each table's rows sorted (sync_dirty has no
// order of its own). A revision's time of saving is the wall clock's, to
// the second, so it is left out.
std::string dump(store::Connection& db) {
  static const std::regex wall(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
  std::string out;
  for (const std::string& table :
       testing_support::column(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%' "
                                   "ORDER BY name")) {
    auto q = db.prepare("SELECT * FROM \"" + table + "\"");
    EXPECT_TRUE(q.ok());
    if (!q) continue;
    std::vector<std::string> rows;
    while (*q->step()) {
      std::string line;
      for (int c = 0; c < q->columns(); ++c) {
        line += c ? "|" : "";
        line += q->is_null(c) ? "NULL" : std::regex_replace(q->text(c), wall, "(saved)");
      }
      rows.push_back(std::move(line));
    }
    q->reset();
    std::sort(rows.begin(), rows.end());
    out += "== " + table + "\n";
    for (const std::string& r : rows) out += r + "\n";
  }
  return out;
}

std::int64_t later_count(store::Connection& db) {
  auto n = db.query_int("SELECT count(DISTINCT id) FROM sync_dirty WHERE kind = 'later'");
  EXPECT_TRUE(n.ok());
  return n.ok() ? n->value_or(0) : 0;
}

struct PlainScope {
  PlainScope() { state::keep_put_off_marks_for_testing(false); }
  ~PlainScope() { state::keep_put_off_marks_for_testing(true); }
};

// Runs `step` (one transaction's take-in) on a copy of the database the
// old way and on the database itself the new way; both must end alike.
void both_ways(TempStore& b, int& copies, const std::function<void(store::Connection&)>& step,
               const std::string& where) {
  const auto copy = b.dir().path() / ("copy" + std::to_string(copies++) + ".sqlite");
  ASSERT_TRUE(b.db().run("VACUUM INTO ?1", copy.string()).ok());
  auto other = testing_support::open_quiet(copy);
  ASSERT_TRUE(other.ok()) << other.error().text();
  {
    PlainScope plain;
    step(other->db());
  }
  step(b.db());
  ASSERT_EQ(dump(b.db()), dump(other->db())) << where;
}

void take(store::Connection& db, const std::vector<state::Reg>& batch) {
  ASSERT_TRUE(db.begin_immediate().ok());
  auto s = state::capture(db);
  ASSERT_TRUE(s.ok()) << s.error().text();
  s = state::take_in(db, batch);
  ASSERT_TRUE(s.ok()) << s.error().text();
  ASSERT_TRUE(db.commit().ok());
}

TEST(TakeInLater, EveryTakeInLeavesTheTablesThatRewritingAllMarksLeaves) {
  constexpr unsigned kSeeds = 12;
  int kept_slices = 0;
  for (unsigned seed = 1; seed <= kSeeds; ++seed) {
    std::mt19937 rng(seed);
    ClockScope clock(kNow);
    std::int64_t now = kNow;
    TempStore a, b;
    testing_support::start_sync(a.db(), kPeer);
    testing_support::start_sync(b.db(), kMe);
    const int span = 20 + static_cast<int>(rng() % 36);
    for (int n = 0; n < span; ++n) {
      if (rng() % 4 == 0) continue;
      clock.set(now += 1000);
      save(a.store(), date_of(n), random_page(rng));
      if (rng() % 5 == 0) save(b.store(), date_of(n), random_page(rng));
    }
    const std::vector<state::Reg> batch = testing_support::registers(a.db());
    int copies = 0;
    clock.set(now += 1000);
    both_ways(b, copies, [&](store::Connection& db) { take(db, batch); }, "seed " + std::to_string(seed));
    std::optional<std::int64_t> before;
    for (int slice = 0;; ++slice) {
      const std::int64_t n = later_count(b.db());
      if (n == 0 || (before && n >= *before)) break;
      before = n;
      ++kept_slices;
      const std::string where = "seed " + std::to_string(seed) + " slice " + std::to_string(slice);
      // Between the slices: local edits, a mark written twice, a day
      // turned 'stale'.
      clock.set(now += 1000);
      switch (rng() % 5) {
        case 0: save(b.store(), date_of(static_cast<int>(rng() % static_cast<unsigned>(span))), random_page(rng)); break;
        case 1: {
          auto marked = testing_support::column(b.db(), "SELECT id FROM sync_dirty WHERE kind = 'later' ORDER BY id");
          if (!marked.empty()) {
            ASSERT_TRUE(b.db().run("INSERT INTO sync_dirty VALUES('later', ?1)", marked[rng() % marked.size()]).ok());
          }
          break;
        }
        case 2:
          ASSERT_TRUE(b.db().run("INSERT INTO sync_dirty VALUES('stale', ?1)",
                                 date_of(static_cast<int>(rng() % static_cast<unsigned>(span))))
                          .ok());
          break;
        default: break;
      }
      both_ways(b, copies, [&](store::Connection& db) { take(db, {}); }, where);
    }
    // What the slices end in: every day's page as its registers give it.
    EXPECT_EQ(later_count(b.db()), 0) << "seed " << seed;
  }
  EXPECT_GT(kept_slices, static_cast<int>(kSeeds));
}


// The whole loop of take-ins after a batch, as the round runs it, each way
// from the same database.
void run_loop(store::Connection& db) {
  std::optional<std::int64_t> before;
  for (;;) {
    const std::int64_t n = later_count(db);
    if (n == 0 || (before && n >= *before)) return;
    before = n;
    take(db, {});
  }
}

TEST(TakeInLater, TheLoopEndsAsTheOldLoopEnds) {
  for (unsigned seed = 1; seed <= 8; ++seed) {
    std::mt19937 rng(seed * 7919);
    ClockScope clock(kNow);
    std::int64_t now = kNow;
    TempStore a, b;
    testing_support::start_sync(a.db(), kPeer);
    testing_support::start_sync(b.db(), kMe);
    const int span = 30 + static_cast<int>(rng() % 26);
    for (int n = 0; n < span; ++n) {
      clock.set(now += 1000);
      save(a.store(), date_of(n), random_page(rng));
      if (rng() % 4 == 0) save(b.store(), date_of(n), random_page(rng));
    }
    const std::vector<state::Reg> batch = testing_support::registers(a.db());
    clock.set(now += 1000);
    take(b.db(), batch);
    ASSERT_GT(later_count(b.db()), 8) << "seed " << seed;
    const auto copy = b.dir().path() / "old.sqlite";
    ASSERT_TRUE(b.db().run("VACUUM INTO ?1", copy.string()).ok());
    auto old = testing_support::open_quiet(copy);
    ASSERT_TRUE(old.ok()) << old.error().text();
    {
      PlainScope plain;
      run_loop(old->db());
    }
    run_loop(b.db());
    EXPECT_EQ(later_count(b.db()), 0) << "seed " << seed;
    ASSERT_EQ(dump(b.db()), dump(old->db())) << "seed " << seed;
  }
}

}  // namespace take_in_later_test
}  // namespace

namespace {
namespace take_in_later_test {

// A slice rewrites its own few marks only: a day still put off keeps the
// very row that marked it.
TEST(TakeInLater, ADayStillPutOffKeepsItsMarkRow) {
  ClockScope clock(kNow);
  TempStore a, b;
  testing_support::start_sync(a.db(), kPeer);
  testing_support::start_sync(b.db(), kMe);
  for (int n = 0; n < 30; ++n) save(a.store(), date_of(n), "- [ ] day " + std::to_string(n));
  take(b.db(), testing_support::registers(a.db()));
  const std::string marks = "SELECT rowid || ' ' || id FROM sync_dirty WHERE kind = 'later' ORDER BY id";
  const std::vector<std::string> first = testing_support::column(b.db(), marks);
  ASSERT_EQ(first.size(), 22u);
  take(b.db(), {});
  EXPECT_EQ(testing_support::column(b.db(), marks), std::vector<std::string>(first.begin() + 8, first.end()));
}

}  // namespace take_in_later_test
}  // namespace
