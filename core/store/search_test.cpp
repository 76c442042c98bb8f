#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/store/dates.h"
#include "core/store/lists.h"
#include "core/store/store.h"
#include "core/testing/days.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

using testing_support::put_day;
using testing_support::TzScope;

constexpr std::int64_t kNow = 1'715'335'200;  // 2024-05-10 10:00 UTC

class Search : public testing_support::StoreTest {
 protected:
  Search() : StoreTest("UTC", kNow * 1000) {}
  void SetUp() override {
    ASSERT_TRUE(put_day(s(), "2024-05-08",
                        "# Plans for Łódź\n\n- [ ] Call the bank\n  about the Łódź card\n- [x] Pay #Work bills\n"));
    ASSERT_TRUE(put_day(s(), "2024-05-09", "Some ärger today.\n\n- [ ] Fix the bank \xff\xfe form #home\n"));
    ASSERT_TRUE(db_.db().run("UPDATE task SET note = 'first\r\nthe BANK statement', link = 'https://bank.example' "
                             "WHERE text = 'Pay #Work bills'"));
  }
  std::vector<store::Hit> find(const std::string& query, store::SearchOptions options = {}) {
    auto hits = s().find(query, options);
    EXPECT_TRUE(hits) << hits.error().text();
    return hits ? *hits : std::vector<store::Hit>{};
  }
  static std::vector<std::string> lines(const std::vector<store::Hit>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.date + " " + h.line);
    return out;
  }
};

TEST_F(Search, FindsLinesNotesAndLinksNewestDayFirst) {
  const auto hits = find("  BANK ");
  EXPECT_EQ(lines(hits), (std::vector<std::string>{
                             "2024-05-09 - [ ] Fix the bank \xff\xfe form #home",
                             "2024-05-08 - [ ] Call the bank",
                             "2024-05-08 Pay #Work bills: the BANK statement",
                         }));
  ASSERT_EQ(hits.size(), 3U);
  EXPECT_EQ(hits[1].index, 0U);
  EXPECT_EQ(hits[1].text, "Call the bank about the Łódź card");
  EXPECT_FALSE(hits[2].index);
  EXPECT_EQ(hits[2].text, "");
  EXPECT_TRUE(find(" \t ").empty());
}

TEST_F(Search, LowerCasesAllOfUnicode) {
  struct Case {
    const char* query;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"ŁÓDŹ", {"2024-05-08 # Plans for Łódź", "2024-05-08 about the Łódź card"}},
      {"ÄRGER", {"2024-05-09 Some ärger today."}},
      {"FORM", {"2024-05-09 - [ ] Fix the bank \xff\xfe form #home"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(lines(find(c.query)), c.found);
  }
  // The Kelvin sign lowers to an ASCII "k".
  ASSERT_TRUE(put_day(s(), "2024-05-07", "Cold: 5 \u212A tonight\n"));
  EXPECT_EQ(lines(find("5 k")), (std::vector<std::string>{"2024-05-07 Cold: 5 \u212A tonight"}));
  EXPECT_EQ(lines(find("5 \u212A")), (std::vector<std::string>{"2024-05-07 Cold: 5 \u212A tonight"}));
  // The second line of a task is a hit of that task, once.
  const auto hits = find("łódź card");
  ASSERT_EQ(hits.size(), 1U);
  EXPECT_EQ(hits[0].index, 0U);
}

TEST_F(Search, FiltersByStateAndLabel) {
  store::SearchOptions open;
  open.open = true;
  EXPECT_EQ(lines(find("bank", open)),
            (std::vector<std::string>{"2024-05-09 - [ ] Fix the bank \xff\xfe form #home", "2024-05-08 - [ ] Call the bank"}));
  store::SearchOptions done;
  done.done = true;
  EXPECT_EQ(lines(find("bank", done)), (std::vector<std::string>{"2024-05-08 Pay #Work bills: the BANK statement"}));
  store::SearchOptions both = open;
  both.done = true;
  EXPECT_EQ(find("bank", both).size(), 3U);
  // A heading is no task: filters leave it out.
  EXPECT_EQ(find("plans").size(), 1U);
  EXPECT_TRUE(find("plans", open).empty());
  store::SearchOptions work;
  work.labels = {"#work"};
  const auto hits = find("bills", work);
  ASSERT_EQ(hits.size(), 1U);
  EXPECT_EQ(hits[0].labels, (std::vector<std::string>{"Work"}));
  EXPECT_TRUE(hits[0].done);
  store::SearchOptions bad;
  bad.labels = {"12"};
  EXPECT_FALSE(s().find("bills", bad));
}

TEST_F(Search, BoundsAreCheckedAndSwapped) {
  store::SearchOptions range;
  range.from = " 2024-05-09";
  range.to = "2024-05-08 ";
  EXPECT_EQ(find("bank", range).size(), 3U);
  range.from = "2024-05-09";
  range.to = "";
  EXPECT_EQ(find("bank", range).size(), 1U);
  range.from = "May 9";
  auto refused = s().find("bank", range);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "\"May 9\" is not a date. Use YYYY-MM-DD.");
}

TEST_F(Search, StopsAtExactlyAHundredNewestFirst) {
  for (int d = 1; d <= 30; ++d) {
    char date[16];
    std::snprintf(date, sizeof date, "2023-01-%02d", d);
    ASSERT_TRUE(put_day(s(), date, "- [ ] bank one\n- [ ] bank two\n- [ ] bank three\n- [ ] bank four\n"));
  }
  const auto hits = find("bank");
  ASSERT_EQ(hits.size(), 100U);
  EXPECT_EQ(hits[3].date, "2023-01-30");
  // 3 hits of 2024, then 97 of 2023: 24 whole days and one hit of the 25th.
  EXPECT_EQ(hits.back().date, "2023-01-06");
  for (std::size_t i = 1; i < hits.size(); ++i) EXPECT_GE(hits[i - 1].date, hits[i].date);
}

TEST_F(Search, ProgressCountsCheckOffsWhereTheyHappened) {
  ASSERT_TRUE(put_day(s(), "2024-05-01", "- [x] A\n- [x] B\n- [x] C\n"));
  ASSERT_TRUE(put_day(s(), "2024-05-02", "- [x] A\n- [x] B\n"));
  // The done times: checked off on 2024-05-03 (no page), an hour after
  // being added, and one more on 2024-05-10.
  ASSERT_TRUE(db_.db().run("UPDATE task SET added_at = ?1 - 3600, done_at = ?1 WHERE date = '2024-05-01'",
                           kNow - 7 * 86400));
  ASSERT_TRUE(db_.db().run("UPDATE task SET added_at = ?1, done_at = ?1 + 60 WHERE date = '2024-05-02'", kNow));
  auto p = s().progress("2024-05-01", "2024-05-03");
  ASSERT_TRUE(p) << p.error().text();
  ASSERT_EQ(p->days.size(), 3U);
  EXPECT_EQ(p->days[0], (store::DayProgress{"2024-05-01", 0, 3, 0, {true, true, true}}));
  EXPECT_EQ(p->days[1], (store::DayProgress{"2024-05-02", 0, 2, 0, {true, true}}));
  EXPECT_EQ(p->days[2], (store::DayProgress{"2024-05-03", 0, 0, 3, {}}));
  EXPECT_EQ(p->median_seconds, 3600);
  EXPECT_EQ(p->total_done, 6);  // 3 + 2 + the done task of 2024-05-08
  EXPECT_EQ(p->perfect_days, 1);
  EXPECT_EQ(p->perfect_dates, std::vector<std::string>{"2024-05-01"});
  EXPECT_FALSE(s().progress("2024-5-1", "2024-05-03"));
  {
    // Fourteen hours ahead of UTC, a check-off late on 2024-04-30 (UTC)
    // falls on 2024-05-01.
    TzScope kiritimati("Pacific/Kiritimati");
    ASSERT_TRUE(db_.db().run("UPDATE task SET done_at = 1714564800 - 13 * 3600 WHERE date = '2024-05-02'"));
    auto far = s().progress("2024-05-01", "2024-05-01");
    ASSERT_TRUE(far) << far.error().text();
    ASSERT_EQ(far->days.size(), 1U);
    EXPECT_EQ(far->days[0].finished, 2);
  }
}

TEST_F(Search, UnfinishedAndStatsListOpenDays) {
  auto open = s().unfinished("2024-05-01", "2024-05-31");
  ASSERT_TRUE(open);
  ASSERT_EQ(open->size(), 2U);
  EXPECT_EQ(open->at(0).date, "2024-05-09");
  EXPECT_EQ(open->at(1).date, "2024-05-08");
  ASSERT_EQ(open->at(1).tasks.size(), 1U);
  EXPECT_EQ(open->at(1).tasks[0].text, "Call the bank about the Łódź card");
  EXPECT_TRUE(open->at(1).tasks[0].added_at);
  auto stats = s().stats("2024-05-08", "2024-05-09");
  ASSERT_TRUE(stats);
  EXPECT_EQ(*stats, (std::vector<store::DayCount>{{"2024-05-08", 1, 1}, {"2024-05-09", 1, 0}}));
}

}  // namespace
