// The progress's totals over every day (all finished tasks, the cleared
// days), summed inside SQLite, against the first reading that took every
// day's counts over one by one; on day rows as any writer may leave them.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/store/lists.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"

namespace {

using testing_support::TempStore;

struct Totals {
  std::int64_t done = 0;
  std::vector<std::string> perfect;
};

// The totals as first read: every day with counts, one by one.
Totals first_totals(store::Connection& db) {
  Totals t;
  auto q = db.prepare("SELECT date, open, done FROM day NOT INDEXED WHERE open + done > 0 ORDER BY date");
  EXPECT_TRUE(q);
  while (*q->step()) {
    t.done += q->int64(2);
    if (q->int64(1) == 0 && q->int64(2) >= 3) t.perfect.push_back(q->text(0));
  }
  return t;
}

TEST(ProgressTotals, SameAsTakingEveryDayOverOneByOne) {
  std::mt19937 rng(65);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    TempStore ts;
    const int days = static_cast<int>(rng() % 200);
    for (int d = 0; d < days; ++d) {
      const std::string date = std::string("2024-1") + static_cast<char>('0' + rng() % 3) + "-" +
                               std::to_string(10 + rng() % 19);
      // Counts as the store writes them, and as another writer might:
      // negative, fractional, text.
      const char* kinds[] = {"?2", "?2", "?2", "-?2", "?2 + 0.5", "'' || ?2", "?2 || 'x'", "?2 * 0 + 0.9"};
      const std::string sql = std::string("INSERT OR REPLACE INTO day(date, body, rev, open, done) VALUES(?1, '', 1, ") +
                              kinds[rng() % 8] + ", " + kinds[rng() % 8] + ")";
      auto q = ts.db().prepare(sql);
      ASSERT_TRUE(q) << sql;
      q->bind(1, date).bind(2, static_cast<std::int64_t>(rng() % 3 == 0 ? 0 : rng() % 6));
      ASSERT_TRUE(q->run()) << sql;
    }
    const Totals want = first_totals(ts.db());
    for (const std::string& from : {std::string("2024-01-01"), std::string("2024-11-20")}) {
      auto got = ts->progress(from, "2024-12-31");
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(got->total_done, want.done);
      EXPECT_EQ(got->perfect_dates, want.perfect);
      EXPECT_EQ(got->perfect_days, static_cast<std::int64_t>(want.perfect.size()));
      auto counts = store::progress_counts(ts.store(), from, "2024-12-31");
      ASSERT_TRUE(counts);
      EXPECT_EQ(counts->total_done, want.done);
      EXPECT_EQ(counts->perfect_dates, want.perfect);
    }
  }
}

// The totals read the index of the days' counts alone, never the pages.
TEST(ProgressTotals, ReadTheIndexOfCountsAlone) {
  TempStore ts;
  for (const char* sql : {"SELECT sum(CAST(done AS INTEGER)) FROM day WHERE open + done > 0",
                          "SELECT date FROM day WHERE open + done > 0 AND CAST(open AS INTEGER) = 0 AND "
                          "CAST(done AS INTEGER) >= 3 ORDER BY date"}) {
    auto q = ts.db().prepare(std::string("EXPLAIN QUERY PLAN ") + sql);
    ASSERT_TRUE(q);
    std::string plan;
    while (*q->step()) plan += q->text(3) + "\n";
    EXPECT_NE(plan.find("USING COVERING INDEX day_counts"), std::string::npos) << sql << ":\n" << plan;
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << sql << ":\n" << plan;
  }
}

}  // namespace
