/*
 * Checks time tracking against a temporary store with a clock and a time zone that the tests set
 * themselves. Some tests write stretches straight into the table and read them back as totals per
 * day or label; others drive the clock through start, stop, trim, edit and forget. After such
 * steps the whole table is compared as one short line of text, so a change to a stretch that
 * should have been left alone shows up too. Times are written as local text and turned into Unix
 * seconds under the zone in force at that moment.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"

namespace {

using testing_support::ClockScope;
using testing_support::LangScope;
using testing_support::TempStore;
using testing_support::TzScope;

// The first ten characters are the date, passed as the reference day. A text that does not resolve
// fails the test and gives 0, so the test can run on.
std::int64_t at(const std::string& text) {
  auto t = store::resolve_time(text, text.substr(0, 10));
  EXPECT_TRUE(t) << text;
  return t ? *t : 0;
}

using Days = std::vector<std::pair<std::string, std::int64_t>>;

// Every test starts at 08:00 with three tasks on 2024-01-10: position 0 has labels, positions 1
// and 2 have the same text, so only the index tells them apart.
class Tracking : public ::testing::Test {
 protected:
  store::Store& db() { return ts_.store(); }
  void SetUp() override {
    // The clock is set in milliseconds while at() answers in seconds, hence the factor of 1000.
    clock_.set(at("2024-01-10 08:00") * 1000);
    ASSERT_TRUE(db().add_tasks("2024-01-10", {"Write #Report and #report", "Call Ann", "Call Ann"}, {}));
  }
  std::int64_t task(std::size_t pos) {
    // One dereference is for the result and one for the optional value, so the position must
    // exist: 0, 1 or 2.
    return **db().db().query_int("SELECT id FROM task WHERE date = '2024-01-10' AND pos = ?1", std::int64_t(pos));
  }
  // Writes the row directly, without the store's checks, so a test can place a stretch at any time
  // and in any order. Without `to` the stretch is running.
  void stretch(std::size_t pos, const std::string& from, const std::optional<std::string>& to) {
    ASSERT_TRUE(db().db().run("INSERT INTO track(task_id, started, ended) VALUES(?1, ?2, ?3)", task(pos), at(from),
                              to ? std::optional<std::int64_t>(at(*to)) : std::nullopt));
  }
  void now(const std::string& text) { clock_.set(at(text) * 1000); }
  // Every stretch as "from-to" in local time, by start.
  std::string all() {
    std::string out;
    auto q = db().db().prepare_once("SELECT started, ended FROM track ORDER BY started, id");
    while (*q->step()) {
      // Dropping 11 characters removes the date and the space after it, so "2024-01-10 09:00"
      // becomes "09:00".
      out += store::format_time(q->int64(0)).substr(11) + "-" +
             (q->is_null(1) ? std::string("now") : store::format_time(q->int64(1)).substr(11)) + " ";
    }
    return out;
  }
  // True when two stretches of non-zero length share time.
  bool overlapping() {
    // `a.id < b.id` looks at each pair once and keeps a stretch from being paired with itself. A
    // running stretch ends now for this check, and the strict comparisons let two stretches touch
    // at their ends.
    auto n = db().db().query_int(
        "SELECT count(*) FROM track a JOIN track b ON a.id < b.id WHERE "
        "a.started < coalesce(b.ended, ?1) AND b.started < coalesce(a.ended, ?1) "
        "AND coalesce(a.ended, ?1) > a.started AND coalesce(b.ended, ?1) > b.started",
        store::now());
    return **n > 0;
  }
  std::string text(const store::Status& s) { return s ? "ok" : s.error().text(); }

  // Declared before the store, so that the store is created with this zone and language in force.
  TzScope tz_{"Europe/Warsaw"};
  LangScope lang_{l10n::Lang::English};
  ClockScope clock_{0};
  TempStore ts_;
};

// Stretches across midnight and both clock changes of 2024 in Warsaw (a
// 23-hour day in March, a 25-hour one in October) land on their local days.
TEST_F(Tracking, SplitIntoLocalDays) {
  struct Case {
    const char* what;
    std::string from, to;  // the stretch
    std::string first, last;  // the range asked
    Days want;
  };
  // Each length is real elapsed time. From 23:30 to 00:45 is 1800 seconds before midnight and 2700
  // after it. From 01:30 to 03:30 on 2024-03-31 is only 3600, because the hour from 02:00 to 03:00
  // does not exist that day.
  const Case cases[] = {
      {"across midnight", "2024-01-10 23:30", "2024-01-11 00:45", "2024-01-10", "2024-01-11",
       {{"2024-01-10", 1800}, {"2024-01-11", 2700}}},
      {"the second day only", "2024-01-10 23:30", "2024-01-11 00:45", "2024-01-11", "2024-01-11",
       {{"2024-01-11", 2700}}},
      {"the first day only", "2024-01-10 23:30", "2024-01-11 00:45", "2024-01-10", "2024-01-10",
       {{"2024-01-10", 1800}}},
      {"spring forward", "2024-03-30 22:00", "2024-04-01 02:00", "2024-03-01", "2024-04-30",
       {{"2024-03-30", 7200}, {"2024-03-31", 23 * 3600}, {"2024-04-01", 7200}}},
      {"through the gap", "2024-03-31 01:30", "2024-03-31 03:30", "2024-03-31", "2024-03-31",
       {{"2024-03-31", 3600}}},
      {"fall back", "2024-10-26 23:00", "2024-10-28 01:00", "2024-10-01", "2024-10-31",
       {{"2024-10-26", 3600}, {"2024-10-27", 25 * 3600}, {"2024-10-28", 3600}}},
  };
  // Late enough that every stretch in the table above has already ended.
  now("2024-12-31 12:00");
  for (const Case& c : cases) {
    ASSERT_TRUE(db().db().exec("DELETE FROM track"));
    // Position 1 has no label, so the whole total must come back under the empty name alone.
    stretch(1, c.from, c.to);
    auto got = db().tracked(c.first, c.last);
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(*got, c.want) << c.what;
    auto spent = db().time(c.first, c.last);
    ASSERT_TRUE(spent && *spent) << c.what;
    std::int64_t total = 0;
    for (const auto& [day, seconds] : c.want) total += seconds;
    EXPECT_EQ((*spent)->seconds, total) << c.what;
    ASSERT_EQ((*spent)->labels.size(), 1u);
    EXPECT_EQ((*spent)->labels[0], (store::LabelTime{"", total})) << c.what;
  }
  // February 2024 has 29 days, so the 30th is refused as a date.
  EXPECT_FALSE(db().tracked("2024-02-30", "2024-03-01"));
}

// Santiago changes its clocks at midnight: in April 2024 the hour before
// midnight comes twice, in September midnight never comes (the day starts
// at 01:00).
TEST_F(Tracking, ClockChangesAtMidnight) {
  // Takes the place of the fixture's Warsaw zone for this test.
  TzScope santiago("America/Santiago");
  struct Case {
    std::int64_t from, to;
    const char* first;
    const char* last;
    Days want;
  };
  // Unix seconds are used because a local time in the repeated hour would name two moments. The
  // first stretch runs from 22:00 to 02:00 by the wall clock but lasts 18000 seconds: 10800 before
  // midnight, with the hour from 23:00 counted twice, and 7200 after. The second starts at 23:00,
  // jumps from midnight to 01:00 and ends at 02:00, one hour on each day.
  const Case cases[] = {
      {1712451600, 1712469600, "2024-04-01", "2024-04-30", {{"2024-04-06", 10800}, {"2024-04-07", 7200}}},
      {1725764400, 1725771600, "2024-09-01", "2024-09-30", {{"2024-09-07", 3600}, {"2024-09-08", 3600}}},
  };
  now("2024-12-31 12:00");
  for (const Case& c : cases) {
    ASSERT_TRUE(db().db().exec("DELETE FROM track"));
    ASSERT_TRUE(db().db().run("INSERT INTO track(task_id, started, ended) VALUES(?1, ?2, ?3)", task(1), c.from, c.to));
    auto got = db().tracked(c.first, c.last);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want) << c.first;
  }
}

TEST_F(Tracking, TotalsPerLabel) {
  stretch(0, "2024-01-10 09:00", "2024-01-10 09:10");  // #Report and #report: one label
  stretch(1, "2024-01-10 10:00", "2024-01-10 10:20");
  now("2024-01-10 12:00");
  auto spent = db().time("2024-01-08", "2024-01-14");
  ASSERT_TRUE(spent && *spent);
  EXPECT_EQ((*spent)->seconds, 1800);
  // Most time first: 20 minutes without a label, then 10 minutes for "report". The task that names
  // the label twice counts once, or it would show 1200 here as well.
  EXPECT_EQ((*spent)->labels, (std::vector<store::LabelTime>{{"", 1200}, {"report", 600}}));
  EXPECT_EQ(store::to_json(**spent).dump(),
            R"({"seconds":1800,"labels":[{"name":"","seconds":1200},{"name":"report","seconds":600}]})");
  // Nothing tracked: zero, or nothing at all when tracking is switched off.
  auto empty = db().time("2024-02-01", "2024-02-07");
  ASSERT_TRUE(empty && *empty);
  EXPECT_EQ((*empty)->seconds, 0);
  EXPECT_TRUE((*empty)->labels.empty());
  // The same empty week now gives no value at all, where it gave a total of zero before.
  ASSERT_TRUE(db().set_setting("tracking", "off"));
  auto off = db().time("2024-02-01", "2024-02-07");
  ASSERT_TRUE(off);
  EXPECT_FALSE(*off);
}

TEST_F(Tracking, OneClockAtATime) {
  now("2024-01-10 09:00");
  ASSERT_TRUE(db().start_tracking("2024-01-10", 1, "Call Ann"));
  now("2024-01-10 09:10");
  ASSERT_TRUE(db().start_tracking("2024-01-10", 1, "Call Ann"));  // already running: one stretch
  EXPECT_EQ(all(), "09:00-now ");
  now("2024-01-10 09:20");
  // Starting another task ends the first stretch at 09:20, the very moment the new one begins.
  auto day = db().start_tracking("2024-01-10", 0, "Write #Report and #report");
  ASSERT_TRUE(day);
  EXPECT_EQ(day->date, "2024-01-10");
  EXPECT_EQ(all(), "09:00-09:20 09:20-now ");
  now("2024-01-10 09:30");
  ASSERT_TRUE(db().start_tracking("2024-01-10", 1, "Call Ann"));
  auto running = db().tracking();
  ASSERT_TRUE(running && *running);
  EXPECT_EQ((*running)->index, 1u);
  EXPECT_EQ((*running)->text, "Call Ann");
  EXPECT_EQ((*running)->since, at("2024-01-10 09:30"));
  // Only the finished 09:00 to 09:20 of this task counts, 20 minutes. The ten minutes from 09:20
  // belong to the other task, and the stretch running since 09:30 is not included.
  EXPECT_EQ((*running)->before, 1200);
  EXPECT_EQ(store::to_json(**running).dump(), "{\"date\":\"2024-01-10\",\"index\":1,\"text\":\"Call Ann\",\"since\":" +
                                                 std::to_string(at("2024-01-10 09:30")) + ",\"before\":1200}");
  now("2024-01-10 09:40");
  ASSERT_TRUE(db().stop_tracking());
  ASSERT_TRUE(db().stop_tracking());  // nothing runs: fine
  EXPECT_FALSE(*db().tracking());
  EXPECT_EQ(all(), "09:00-09:20 09:20-09:30 09:30-09:40 ");
  // The index exists but no line has this text, so nothing is started.
  auto missing = db().start_tracking("2024-01-10", 0, "Nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "No task \"Nope\" on that day. It may have been edited or moved.");
}

TEST_F(Tracking, StretchesOfOneTask) {
  // Inserted out of order, so that the answer has to be sorted by start.
  stretch(2, "2024-01-10 11:00", "2024-01-10 11:30");
  stretch(2, "2024-01-10 09:00", "2024-01-10 09:30");
  stretch(1, "2024-01-10 10:00", std::nullopt);
  auto second = db().stretches("2024-01-10", 2, "Call Ann");
  ASSERT_TRUE(second);
  ASSERT_EQ(second->size(), 2u);
  EXPECT_EQ((*second)[0].started, at("2024-01-10 09:00"));
  auto first = db().stretches("2024-01-10", 0, "Call Ann");  // nearest to 0 of the two is 1
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 1u);
  EXPECT_FALSE((*first)[0].ended);
  // The running stretch was the third row inserted, hence the id 3.
  EXPECT_EQ(store::to_json((*first)[0]).dump(),
            "{\"id\":3,\"started\":" + std::to_string(at("2024-01-10 10:00")) + ",\"ended\":null}");
  // An unknown task gives an empty list here, while starting the clock on one is an error.
  auto none = db().stretches("2024-01-10", 0, "Not there");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// A sequence of trims, edits and deletions, checked after every step for
// overlapping stretches.
TEST_F(Tracking, TrimmingAndEditingNeverOverlap) {
  stretch(0, "2024-01-10 08:00", "2024-01-10 09:00");
  stretch(2, "2024-01-10 09:00", "2024-01-10 09:30");
  now("2024-01-10 10:00");
  ASSERT_TRUE(db().start_tracking("2024-01-10", 1, "Call Ann"));  // 10:00-now
  // One row: the time on the clock, the action, the expected "ok" or refusal, and the whole table
  // afterwards.
  struct Step {
    const char* clock;
    std::function<store::Status()> act;
    std::string result, stretches;
  };
  // Picks the stretch by its place in start order when the step runs, not when the table is built,
  // since earlier steps change the rows. Counting starts at 0.
  auto edit = [&](int nth, const char* from, const char* to) {
    return [&, nth, from, to] {
      auto id = db().db().query_int("SELECT id FROM track ORDER BY started, id LIMIT 1 OFFSET ?1", std::int64_t(nth));
      return db().edit_stretch(**id, at(from), at(to));
    };
  };
  auto trim = [&](const char* cut, const char* resume) { return [&, cut, resume] { return db().trim_tracking(at(cut), at(resume)); }; };
  // Each step works on what the previous one left, so their order matters. The first trim splits
  // the running stretch; the second cuts exactly at its start, 10:40, and only moves the start to
  // 10:50. The next two are refused: 10:30 lies before that start, and 11:05 lies after the
  // clock's 11:00.
  const Step steps[] = {
      {"2024-01-10 11:00", trim("2024-01-10 10:20", "2024-01-10 10:40"), "ok",
       "08:00-09:00 09:00-09:30 10:00-10:20 10:40-now "},
      {"2024-01-10 11:00", trim("2024-01-10 10:40", "2024-01-10 10:50"), "ok",
       "08:00-09:00 09:00-09:30 10:00-10:20 10:50-now "},
      {"2024-01-10 11:00", trim("2024-01-10 10:30", "2024-01-10 10:55"),
       "That time is not part of the stretch that is running.", "08:00-09:00 09:00-09:30 10:00-10:20 10:50-now "},
      {"2024-01-10 11:00", trim("2024-01-10 10:55", "2024-01-10 11:05"),
       "That time is not part of the stretch that is running.", "08:00-09:00 09:00-09:30 10:00-10:20 10:50-now "},
      {"2024-01-10 11:00", edit(1, "2024-01-10 08:30", "2024-01-10 09:30"),
       "That overlaps time on \"Write #Report and #report\", 2024-01-10 08:00 to 2024-01-10 09:00.",
       "08:00-09:00 09:00-09:30 10:00-10:20 10:50-now "},
      {"2024-01-10 11:00", edit(2, "2024-01-10 09:30", "2024-01-10 10:20"), "ok",  // touches only at the ends
       "08:00-09:00 09:00-09:30 09:30-10:20 10:50-now "},
      {"2024-01-10 11:00", edit(2, "2024-01-10 09:30", "2024-01-10 10:51"),
       "That overlaps time on \"Call Ann\", 2024-01-10 10:50 to now.", "08:00-09:00 09:00-09:30 09:30-10:20 10:50-now "},
      {"2024-01-10 11:00", edit(3, "2024-01-10 10:50", "2024-01-10 10:55"), "The clock is still running. Stop it first.",
       "08:00-09:00 09:00-09:30 09:30-10:20 10:50-now "},
      {"2024-01-10 11:00", edit(0, "2024-01-10 07:00", "2024-01-10 06:00"), "It must end after it starts.",
       "08:00-09:00 09:00-09:30 09:30-10:20 10:50-now "},
      {"2024-01-10 11:00", edit(0, "2024-01-10 07:00", "2024-01-10 11:30"), "That time has not come yet.",
       "08:00-09:00 09:00-09:30 09:30-10:20 10:50-now "},
      {"2024-01-10 11:00", trim("2024-01-10 10:50", "2024-01-10 10:58"), "ok",  // cut at the start
       "08:00-09:00 09:00-09:30 09:30-10:20 10:58-now "},
      {"2024-01-10 11:00", [&] { return db().forget_stretch(999); }, "That stretch of time no longer exists.",
       "08:00-09:00 09:00-09:30 09:30-10:20 10:58-now "},
      {"2024-01-10 11:00", [&] { return db().stop_tracking(); }, "ok",
       "08:00-09:00 09:00-09:30 09:30-10:20 10:58-11:00 "},
      {"2024-01-10 11:00", trim("2024-01-10 10:58", "2024-01-10 10:59"), "Nothing is being timed any more.",
       "08:00-09:00 09:00-09:30 09:30-10:20 10:58-11:00 "},
      {"2024-01-10 11:00", edit(0, "2024-01-10 07:00", "2024-01-10 08:00"), "ok",
       "07:00-08:00 09:00-09:30 09:30-10:20 10:58-11:00 "},
  };
  int row = 0;
  for (const Step& s : steps) {
    ++row;
    // The clock must be set before the action runs, because trims and edits are checked against
    // the present.
    now(s.clock);
    EXPECT_EQ(text(s.act()), s.result) << "row " << row;
    // A refused step repeats the stretches of the row before it, which proves that it changed
    // nothing.
    EXPECT_EQ(all(), s.stretches) << "row " << row;
    EXPECT_FALSE(overlapping()) << "row " << row;
  }
  // The earliest stretch is now 07:00 to 08:00, as the last step left it; the other three must
  // survive its removal.
  auto first = db().db().query_int("SELECT id FROM track ORDER BY started LIMIT 1");
  ASSERT_TRUE(db().forget_stretch(**first));
  EXPECT_EQ(all(), "09:00-09:30 09:30-10:20 10:58-11:00 ");
  // A running stretch can be forgotten: the clock then stops.
  ASSERT_TRUE(db().start_tracking("2024-01-10", 1, "Call Ann"));
  auto running = db().db().query_int("SELECT id FROM track WHERE ended IS NULL");
  ASSERT_TRUE(db().forget_stretch(**running));
  EXPECT_FALSE(*db().tracking());
}

}  // namespace
