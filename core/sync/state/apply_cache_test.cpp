// Rebuilding days with a line cache that has read their lines already (as
// the take-in does, collecting the days' tasks first) leaves the same
// pages and task rows as rebuilding them with a fresh cache, over random
// histories of pages handed from one device to another.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/store/day.h"
#include "core/store/store.h"
#include "core/sync/state/apply.h"
#include "core/sync/state/day_lines.h"
#include "core/sync/state/reg.h"
#include "core/testing/random_pages.h"
#include "core/testing/store_fixture.h"
#include "core/testing/synced.h"

namespace {

namespace state = corvane::sync::state;
using testing_support::ClockScope;
using testing_support::TempStore;

// Every task row and every page, as text.
std::string tables(TempStore& s, const std::vector<std::string>& days) {
  // Only text is compared, so a mismatch prints both stores' contents in the failure message.
  std::string out;
  // Ordering by uid puts the rows of two stores in the same order whatever their local ids. Times
  // are cut down to whether they are set.
  auto q = s.db().prepare(
      "SELECT uid, date, pos, text, done_at IS NOT NULL, removed_at IS NOT NULL, coalesce(note, '') FROM task "
      "WHERE uid IS NOT NULL ORDER BY uid");
  EXPECT_TRUE(q.ok());
  while (*q->step())
    out += q->text(0) + " " + q->text(1) + " " + std::to_string(q->int64(2)) + " " + q->text(3) + " " +
           std::to_string(q->int64(4)) + std::to_string(q->int64(5)) + " " + q->text(6) + "\n";
  for (const std::string& day : days) {
    auto d = s->day(day);
    out += day + ":\n" + (d ? d->body : "<error>") + "\n";
  }
  return out;
}

TEST(ApplyCache, AWarmCacheRebuildsTheSameDaysAsAFreshOne) {
  const std::vector<std::string> days = {"2024-05-01", "2024-05-02", "2024-05-03"};
  // A fixed seed makes a failing history come out the same on the next run.
  std::mt19937 rng(4108);
  for (int history = 0; history < 12; ++history) {
    ClockScope clock(1'714'550'400'000);
    std::int64_t now = 1'714'550'400'000;
    // The first store writes; the other two receive the same registers and differ only in how
    // their days are rebuilt.
    TempStore a, fresh, warm;
    testing_support::start_sync(a.db(), "aaaa");
    testing_support::start_sync(fresh.db(), "bbbb");
    testing_support::start_sync(warm.db(), "cccc");
    for (int edit = 0; edit < 4; ++edit) {
      std::set<std::string> touched;
      for (const std::string& day : days) {
        // Skipping a day one time in three lets an edit touch some of the days, or none at all.
        if (rng() % 3 == 0) continue;
        clock.set(now += 1000);
        auto d = a->day(day);
        ASSERT_TRUE(d.ok());
        auto saved = a->save(day, d->rev, testing_support::random_task_page(rng, rng() % 2 == 0));
        ASSERT_TRUE(saved.ok()) << saved.error().text();
        touched.insert(day);
      }
      std::vector<std::string> tasks;
      {
        // Removed rows are listed too, so that applying also covers tasks whose lines have left
        // the pages.
        auto q = a.db().prepare("SELECT uid FROM task WHERE uid IS NOT NULL ORDER BY uid");
        while (*q->step()) tasks.push_back(q->text(0));
      }
      // The full set of registers is handed over after each edit, and both receivers have it
      // before either one applies.
      for (TempStore* b : {&fresh, &warm})
        for (const state::Reg& r : testing_support::registers(a.db())) ASSERT_TRUE(state::put_reg(b->db(), r, false).ok());

      ASSERT_TRUE(fresh.db().begin_immediate().ok());
      ASSERT_TRUE(state::apply_days(fresh.db(), touched, tasks).ok());
      ASSERT_TRUE(fresh.db().commit().ok());

      ASSERT_TRUE(warm.db().begin_immediate().ok());
      // The cache has to be created after the registers are put: apply_days accepts only one that
      // has read since the last register write.
      state::LineCache cache(warm.db());
      cache.days_once = true;
      for (const std::string& day : touched) {
        auto first = state::day_lines(cache, day);
        ASSERT_TRUE(first.ok());
        // Asked again, the cache gives the same lines.
        auto again = state::day_lines(cache, day);
        ASSERT_TRUE(again.ok());
        ASSERT_EQ(*again, *first);
      }
      // Applying writes no registers, so what the cache read above still holds during the call.
      ASSERT_TRUE(state::apply_days(warm.db(), touched, tasks, &cache).ok());
      ASSERT_TRUE(warm.db().commit().ok());

      // Days this edit left alone are compared as well. The stores live on through the four edits,
      // so each rebuild starts from the pages and rows the last one left.
      ASSERT_EQ(tables(warm, days), tables(fresh, days)) << "history " << history << ", edit " << edit;
    }
  }
}

}  // namespace
