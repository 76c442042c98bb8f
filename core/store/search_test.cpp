/*
 * Fills a store with small day pages and checks what search, progress, the day counts and the
 * lists of open tasks make of them. The `Search` tests share two pages and a clock held at kNow;
 * some of them then set times, notes or links straight in the task rows by SQL. The last two tests
 * build random data from fixed seeds and compare two ways to one answer: the unfinished count with
 * the list's length, and the store's progress with `old_progress`, a plain reading kept here as
 * the measure. Check-offs are counted by local day, so a zone is always in force when the results
 * are read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/md/md.h"
#include "core/base/dates.h"
#include "core/store/lists.h"
#include "core/store/store.h"
#include "core/testing/days.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {
namespace search_test {

using testing_support::ClockScope;
using testing_support::put_day;
using testing_support::TempStore;
using testing_support::TzScope;

// Counted in seconds, as the SQL on added_at and done_at needs it; the clock takes milliseconds,
// hence the `* 1000` where it is set.
constexpr std::int64_t kNow = 1'715'335'200;  // 2024-05-10 10:00 UTC

// Holds three tasks over two days: one open and one done on 2024-05-08, one open on 2024-05-09.
// The counts expected in the tests (3 hits for "bank", 1 for the later day) rest on exactly these
// pages, so a change here moves many of them.
class Search : public testing_support::StoreTest {
 protected:
  Search() : StoreTest("UTC", kNow * 1000) {}
  void SetUp() override {
    // The indented line continues the first task: its text becomes "Call the bank about the Łódź
    // card", joined by one space, while search still reports the two lines apart.
    ASSERT_TRUE(put_day(s(), "2024-05-08",
                        "# Plans for Łódź\n\n- [ ] Call the bank\n  about the Łódź card\n- [x] Pay #Work bills\n"));
    // The bytes ff and fe can't occur in UTF-8, so this page shows that broken text is still found
    // and returned unchanged. The space after `\xfe` ends the escape; without it the "f" of "form"
    // would be read as one more hex digit.
    ASSERT_TRUE(put_day(s(), "2024-05-09", "Some ärger today.\n\n- [ ] Fix the bank \xff\xfe form #home\n"));
    // Note and link go into the row by SQL, so the words "BANK" and "bank" for this task stand
    // nowhere in the page's body. A hit for them must come from the task table.
    ASSERT_TRUE(db_.db().run("UPDATE task SET note = 'first\r\nthe BANK statement', link = 'https://bank.example' "
                             "WHERE text = 'Pay #Work bills'"));
  }
  std::vector<store::Hit> find(const std::string& query, store::SearchOptions options = {}) {
    // A failed search is recorded as a test failure and then read as no hits, so the test goes on.
    // Tests that expect a refusal call `s().find` themselves.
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
  // The blanks around the query and its capitals must not matter. The done task matches in both
  // its note and its link but gives one hit, shown as its text, a colon and the note's matching
  // line.
  const auto hits = find("  BANK ");
  EXPECT_EQ(lines(hits), (std::vector<std::string>{
                             "2024-05-09 - [ ] Fix the bank \xff\xfe form #home",
                             "2024-05-08 - [ ] Call the bank",
                             "2024-05-08 Pay #Work bills: the BANK statement",
                         }));
  ASSERT_EQ(hits.size(), 3U);
  // A hit in the page carries the task's index and its whole text, continuation included; the hit
  // from the note has neither.
  EXPECT_EQ(hits[1].index, 0U);
  EXPECT_EQ(hits[1].text, "Call the bank about the Łódź card");
  EXPECT_FALSE(hits[2].index);
  EXPECT_EQ(hits[2].text, "");
  // A query of blanks alone finds nothing, rather than matching every line.
  EXPECT_TRUE(find(" \t ").empty());
}

TEST_F(Search, LowerCasesAllOfUnicode) {
  struct Case {
    const char* query;
    std::vector<std::string> found;
  };
  // In the first case the heading and the task's second line both match, and the line shown is the
  // one holding the word, not the start of the task. In the last case the match lies behind the
  // two broken bytes.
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
  // The sign takes three bytes and its lower case one, so positions in the lowered text don't fit
  // the page. The line returned must still be the page's own, sign included.
  EXPECT_EQ(lines(find("5 k")), (std::vector<std::string>{"2024-05-07 Cold: 5 \u212A tonight"}));
  EXPECT_EQ(lines(find("5 \u212A")), (std::vector<std::string>{"2024-05-07 Cold: 5 \u212A tonight"}));
  // The second line of a task is a hit of that task, once.
  const auto hits = find("łódź card");
  ASSERT_EQ(hits.size(), 1U);
  // The index counts tasks, not lines: the match is on the page's fourth line, yet it belongs to
  // the day's first task.
  EXPECT_EQ(hits[0].index, 0U);
}

TEST_F(Search, FiltersByStateAndLabel) {
  store::SearchOptions open;
  open.open = true;
  // The note's hit drops out because its task is done; filters apply to hits from the table as
  // well as to those from the page.
  EXPECT_EQ(lines(find("bank", open)),
            (std::vector<std::string>{"2024-05-09 - [ ] Fix the bank \xff\xfe form #home", "2024-05-08 - [ ] Call the bank"}));
  store::SearchOptions done;
  done.done = true;
  EXPECT_EQ(lines(find("bank", done)), (std::vector<std::string>{"2024-05-08 Pay #Work bills: the BANK statement"}));
  // Both switches together mean either state, not a task that is open and done at once, so all
  // three hits return.
  store::SearchOptions both = open;
  both.done = true;
  EXPECT_EQ(find("bank", both).size(), 3U);
  // A heading is no task: filters leave it out.
  EXPECT_EQ(find("plans").size(), 1U);
  EXPECT_TRUE(find("plans", open).empty());
  store::SearchOptions work;
  // The filter takes a label with its "#" and in any case: "#work" finds the task marked "#Work",
  // and the hit gives the label as the page spells it, without the sign.
  work.labels = {"#work"};
  const auto hits = find("bills", work);
  ASSERT_EQ(hits.size(), 1U);
  EXPECT_EQ(hits[0].labels, (std::vector<std::string>{"Work"}));
  EXPECT_TRUE(hits[0].done);
  store::SearchOptions bad;
  bad.labels = {"12"};
  // "12" is refused as a label, which is an error and not an empty result, so the helper can't be
  // used here.
  EXPECT_FALSE(s().find("bills", bad));
}

TEST_F(Search, BoundsAreCheckedAndSwapped) {
  // Blanks around a date are dropped, and a start later than the end is swapped with it, so this
  // range covers both days.
  store::SearchOptions range;
  range.from = " 2024-05-09";
  range.to = "2024-05-08 ";
  EXPECT_EQ(find("bank", range).size(), 3U);
  range.from = "2024-05-09";
  // An empty end leaves the range open. It must not be swapped as if it came before the start:
  // that would let in the two hits of 2024-05-08 and give 3.
  range.to = "";
  EXPECT_EQ(find("bank", range).size(), 1U);
  range.from = "May 9";
  auto refused = s().find("bank", range);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "\"May 9\" is not a date. Use YYYY-MM-DD.");
}

TEST_F(Search, StopsAtExactlyAHundredNewestFirst) {
  // Thirty days of four tasks make 120 hits, and the fixture adds 3, so the limit of 100 cuts in
  // the middle of a day.
  for (int d = 1; d <= 30; ++d) {
    char date[16];
    std::snprintf(date, sizeof date, "2023-01-%02d", d);
    ASSERT_TRUE(put_day(s(), date, "- [ ] bank one\n- [ ] bank two\n- [ ] bank three\n- [ ] bank four\n"));
  }
  const auto hits = find("bank");
  ASSERT_EQ(hits.size(), 100U);
  // The three hits of 2024 come first, so index 3 is the first hit of the newest day in 2023.
  EXPECT_EQ(hits[3].date, "2023-01-30");
  // 3 hits of 2024, then 97 of 2023: 24 whole days and one hit of the 25th.
  EXPECT_EQ(hits.back().date, "2023-01-06");
  // Dates written as YYYY-MM-DD sort as text in calendar order. Equal neighbours are allowed,
  // since one day gives several hits.
  for (std::size_t i = 1; i < hits.size(); ++i) EXPECT_GE(hits[i - 1].date, hits[i].date);
}

TEST_F(Search, ProgressCountsCheckOffsWhereTheyHappened) {
  ASSERT_TRUE(put_day(s(), "2024-05-01", "- [x] A\n- [x] B\n- [x] C\n"));
  ASSERT_TRUE(put_day(s(), "2024-05-02", "- [x] A\n- [x] B\n"));
  // The done times: checked off on 2024-05-03 (no page), an hour after
  // being added, and one more on 2024-05-10.
  ASSERT_TRUE(db_.db().run("UPDATE task SET added_at = ?1 - 3600, done_at = ?1 WHERE date = '2024-05-01'",
                           kNow - 7 * 86400));
  // These two are checked off on 2024-05-10, outside the range asked for below, so they count for
  // their page but not as finished, and their 60 seconds stay out of the median.
  ASSERT_TRUE(db_.db().run("UPDATE task SET added_at = ?1, done_at = ?1 + 60 WHERE date = '2024-05-02'", kNow));
  auto p = s().progress("2024-05-01", "2024-05-03");
  ASSERT_TRUE(p) << p.error().text();
  ASSERT_EQ(p->days.size(), 3U);
  // After the date come the open tasks, the done tasks and the check-offs that happened on that
  // day, then the state of each task. The page of 2024-05-01 has 3 done, but they were checked off
  // on 2024-05-03, so its own number of check-offs is 0.
  EXPECT_EQ(p->days[0], (store::DayProgress{"2024-05-01", 0, 3, 0, {true, true, true}}));
  EXPECT_EQ(p->days[1], (store::DayProgress{"2024-05-02", 0, 2, 0, {true, true}}));
  // A day without a page still gets an entry when something was checked off on it.
  EXPECT_EQ(p->days[2], (store::DayProgress{"2024-05-03", 0, 0, 3, {}}));
  EXPECT_EQ(p->median_seconds, 3600);
  EXPECT_EQ(p->total_done, 6);  // 3 + 2 + the done task of 2024-05-08
  // A perfect day has nothing open and at least three tasks done, which leaves out 2024-05-02 with
  // its two.
  EXPECT_EQ(p->perfect_days, 1);
  EXPECT_EQ(p->perfect_dates, std::vector<std::string>{"2024-05-01"});
  // Month and day need two digits; the short form is refused, not padded.
  EXPECT_FALSE(s().progress("2024-5-1", "2024-05-03"));
  {
    // Fourteen hours ahead of UTC, a check-off late on 2024-04-30 (UTC)
    // falls on 2024-05-01.
    TzScope kiritimati("Pacific/Kiritimati");
    // 1714564800 is 2024-05-01 12:00 UTC. Thirteen hours earlier is 23:00 on 2024-04-30 in UTC,
    // but 13:00 on 2024-05-01 in this zone.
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
  // The list runs from the newest day back, and the day of 2024-05-08 holds its open task without
  // the done one.
  EXPECT_EQ(open->at(0).date, "2024-05-09");
  EXPECT_EQ(open->at(1).date, "2024-05-08");
  ASSERT_EQ(open->at(1).tasks.size(), 1U);
  EXPECT_EQ(open->at(1).tasks[0].text, "Call the bank about the Łódź card");
  EXPECT_TRUE(open->at(1).tasks[0].added_at);
  auto stats = s().stats("2024-05-08", "2024-05-09");
  ASSERT_TRUE(stats);
  // The counts run the other way, oldest day first, and give open before done.
  EXPECT_EQ(*stats, (std::vector<store::DayCount>{{"2024-05-08", 1, 1}, {"2024-05-09", 1, 0}}));
}

// The count the sidebar shows is the length of the unfinished list, over
// random pages: nested tasks, tasks in quotes and code, ticks in upper
// case, lines that only look like tasks, pages written again and emptied.
TEST(UnfinishedCount, SameAsTheListsLength) {
  TzScope tz{"Europe/Warsaw"};
  ClockScope clock{kNow * 1000};
  const char* lines[] = {"- [ ] Open one\n", "- [x] Done one\n", "- [X] Done loud\n", "  - [ ] Nested open\n",
                         "* [ ] Star open\n", "1. [ ] Numbered\n", "> - [ ] Quoted\n", "```\n- [ ] In code\n```\n",
                         "- [] Not a task\n", "Some words\n", "\n", "- [ ]\n", "  - [x] Nested done\n"};
  // The seed is fixed, so a round that fails comes back on the next run.
  std::mt19937 rng(63);
  for (int round = 0; round < 30; ++round) {
    TempStore db;
    const int days = 1 + static_cast<int>(rng() % 40);
    for (int write = 0; write < days * 2; ++write) {
      const std::string date = "2024-04-" + std::string(1, static_cast<char>('1' + rng() % 3)) +
                               std::string(1, static_cast<char>('0' + rng() % 10));
      std::string body;
      // Zero to seven lines; with zero the body is empty, which clears the page if that date was
      // written before.
      const int n = static_cast<int>(rng() % 8);
      for (int k = 0; k < n; ++k) body += lines[rng() % std::size(lines)];
      ASSERT_TRUE(put_day(db.store(), date, body));
    }
    // The ranges include one from the first year on, one whose start is after its end, and one of
    // a single day. Both calls must treat each of them alike.
    for (auto [from, to] : {std::pair{"0001-01-01", "2024-05-09"}, std::pair{"2024-04-12", "2024-04-20"},
                            std::pair{"2024-04-25", "2024-04-12"}, std::pair{"2024-04-15", "2024-04-15"}}) {
      auto list = db->unfinished(from, to);
      ASSERT_TRUE(list);
      std::int64_t listed = 0;
      for (const auto& day : *list) listed += static_cast<std::int64_t>(day.tasks.size());
      auto count = db->unfinished_count(from, to);
      ASSERT_TRUE(count) << count.error().text();
      EXPECT_EQ(*count, listed) << round << " " << from << " " << to;
    }
  }
}

// The progress as it was read before check-off dates came from the cached
// zone offsets: every moment through the C library.
store::Progress old_progress(store::Connection& db, const std::string& from, const std::string& to) {
  // The first ten characters of the formatted local time are its date.
  auto local_date = [](std::int64_t at) { return store::format_time(at).substr(0, 10); };
  std::map<std::string, std::int64_t> finished;
  std::vector<std::int64_t> spans;
  // The query has no date range: the day of a check-off is known only once its moment is turned
  // into local time, so the loop does the choosing.
  auto done = db.prepare("SELECT added_at, done_at FROM task WHERE done_at IS NOT NULL AND removed_at IS NULL");
  while (*done->step()) {
    const std::int64_t added = done->int64(0), at = done->int64(1);
    std::string date = local_date(at);
    // A task done before it was added counts as 0 seconds. This line must stay ahead of the next
    // one, which moves `date` away.
    if (date >= from && date <= to) spans.push_back(std::max<std::int64_t>(0, at - added));
    if (date >= from && date <= to) ++finished[std::move(date)];
  }
  store::Progress result;
  if (!spans.empty()) {
    std::sort(spans.begin(), spans.end());
    // With an even number of spans this takes the upper of the middle two: of 4 it is index 2, the
    // third smallest.
    result.median_seconds = spans[spans.size() / 2];
  }
  auto days = db.prepare("SELECT date, body, open, done FROM day WHERE date BETWEEN ?1 AND ?2 ORDER BY date");
  days->bind(1, from).bind(2, to);
  while (*days->step()) {
    store::DayProgress day{days->text(0), days->int64(2), days->int64(3), 0, {}};
    for (const auto& task : md::tasks(days->text(1))) day.tasks.push_back(task.done);
    if (auto it = finished.find(day.date); it != finished.end()) {
      day.finished = it->second;
      // What is left in the map after this loop are the days without a page, added below. Without
      // the erase, a day with a page would be listed twice.
      finished.erase(it);
    }
    result.days.push_back(std::move(day));
  }
  for (const auto& [date, count] : finished) result.days.push_back(store::DayProgress{date, 0, 0, count, {}});
  std::stable_sort(result.days.begin(), result.days.end(),
                   [](const store::DayProgress& a, const store::DayProgress& b) { return a.date < b.date; });
  // The totals and perfect days cover the whole table, whatever range was asked for.
  auto totals = db.prepare("SELECT date, open, done FROM day WHERE open + done > 0 ORDER BY date");
  while (*totals->step()) {
    result.total_done += totals->int64(2);
    if (totals->int64(1) == 0 && totals->int64(2) >= 3) result.perfect_dates.push_back(totals->text(0));
  }
  result.perfect_days = static_cast<std::int64_t>(result.perfect_dates.size());
  return result;
}

// Random histories around the clock changes of two zones: the progress and
// its counts alone against the reading above.
TEST(ProgressCounts, SameAsBefore) {
  std::mt19937 rng(2024);
  for (const char* zone : {"Europe/Warsaw", "America/St_Johns", "UTC"}) {
    TzScope tz{zone};
    ClockScope clock{kNow * 1000};
    TempStore db;
    // Only the second page makes a perfect day: the first and last have an open task, and the
    // third has no task at all.
    const char* bodies[] = {"- [ ] A\n- [x] B\n", "- [x] A\n- [x] B\n- [x] C\n", "Words\n", "- [ ] A\n"};
    for (int d = 1; d <= 28; ++d) {
      const std::string date = std::string("2024-03-") + (d < 10 ? "0" : "") + std::to_string(d);
      ASSERT_TRUE(put_day(db.store(), date, bodies[rng() % std::size(bodies)]));
    }
    // Check-offs every few hours through March 2024 (clocks change on the
    // 10th in America and the 31st in Europe), some of them removed.
    const std::int64_t march = 1'709'251'200;  // 2024-03-01 00:00 UTC
    for (int k = 0; k < 400; ++k) {
      // The moments run from 2024-02-29 00:00 UTC to just before 2024-04-03, so they lie on both
      // sides of each clock change and also outside March.
      const std::int64_t at = march - 86400 + static_cast<std::int64_t>(rng() % (34 * 86400));
      // The rows are put under a day before March that has no page, with positions from 100 up, so
      // they add check-offs without changing a page's counts. Each was added less than 25 hours
      // before it was done.
      ASSERT_TRUE(db.db().run("INSERT INTO task(date, pos, text, added_at, done_at, removed_at) VALUES('2024-02-01', "
                              "?1, 'x', ?2, ?3, ?4)",
                              static_cast<std::int64_t>(100 + k), at - static_cast<std::int64_t>(rng() % 90000), at,
                              rng() % 5 == 0 ? std::optional<std::int64_t>(at) : std::nullopt));
    }
    // Two of the ranges close in on the clock changes, 2024-03-09 to 11 and 2024-03-31 alone;
    // others reach far beyond the data on one side or both.
    for (auto [from, to] : {std::pair{"2024-03-01", "2024-03-31"}, std::pair{"2024-03-09", "2024-03-11"},
                            std::pair{"2000-01-01", "9999-12-31"}, std::pair{"2024-03-31", "2024-03-31"},
                            std::pair{"2023-02-01", "2024-03-10"}, std::pair{"2024-03-20", "2025-06-30"}}) {
      const store::Progress want = old_progress(db.db(), from, to);
      auto got = db->progress(from, to);
      ASSERT_TRUE(got);
      EXPECT_EQ(got->days, want.days) << zone << " " << from;
      EXPECT_EQ(got->total_done, want.total_done);
      EXPECT_EQ(got->perfect_dates, want.perfect_dates);
      EXPECT_EQ(got->median_seconds, want.median_seconds) << zone << " " << from;
      auto counts = store::progress_counts(db.store(), from, to);
      ASSERT_TRUE(counts);
      // `progress_counts` gives the same days without the state of the single tasks, so that list
      // is emptied before comparing.
      store::Progress bare = want;
      for (auto& day : bare.days) day.tasks.clear();
      EXPECT_EQ(counts->days, bare.days) << zone << " " << from;
      EXPECT_EQ(counts->total_done, want.total_done);
      EXPECT_EQ(counts->median_seconds, want.median_seconds);
    }
  }
}

}  // namespace search_test
}  // namespace
