// The preview of a coming day must show what the hand-out will write, and
// write nothing itself.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/md/md.h"
#include "core/store/day.h"
#include "core/store/store.h"
#include "core/testing/routine_fixture.h"

namespace {
namespace preview_test {

using testing_support::RoutineStore;
using testing_support::snapshot;

// The rule starts well before all three dates below, so a routine saved with it is due on each of
// them. A day that gains no line in these tests is therefore left alone for some other reason than
// the rule.
constexpr const char* kDaily = R"({"unit":"day","start":"2026-01-01"})";
// Must stay the date the fixtures set their clock to (2026-03-10 06:00), because the neighbouring
// dates count as coming or past relative to it.
constexpr const char* kToday = "2026-03-10";
constexpr const char* kTomorrow = "2026-03-11";
constexpr const char* kYesterday = "2026-03-09";

// What the widgets show of a task, with what the hand-out sets.
struct Shown {
  std::size_t index;
  std::string text;
  bool done;
  std::size_t depth;
  // Kept optional so that a missing value and a zero differ when compared.
  std::optional<std::int64_t> remind_at, start, minutes;
  bool muted;
  // Compares every member, so a field added here must also be filled in by shown(). Left out
  // there, it would hold the same default on both sides and the comparison would pass unseen.
  friend bool operator==(const Shown&, const Shown&) = default;
};

// Reduces a day to the compared fields, in task order. A task's routine field is not among them,
// so a difference there does not fail the comparison.
std::vector<Shown> shown(const store::Day& day) {
  std::vector<Shown> out;
  for (const auto& t : day.tasks)
    out.push_back({t.index, t.text, t.done, t.depth, t.remind_at, t.start, t.minutes, t.muted});
  return out;
}

class Preview : public ::testing::Test {
 protected:
  // Saving a routine hands out today at once; tomorrow is untouched.
  RoutineStore r_{"Europe/Warsaw", "2026-03-10 06:00"};

  // Takes a snapshot of the database on both sides of the call, so each test that goes through
  // here also proves that nothing was written. It uses EXPECT because ASSERT cannot be used in a
  // function that returns a value. After a failure it returns an empty day, which the caller's own
  // checks then reject.
  store::Day preview(const std::string& date) {
    const std::string before = snapshot(r_.db());
    auto day = r_.s().preview_day(date);
    EXPECT_TRUE(day) << (day ? "" : day.error().text());
    EXPECT_EQ(snapshot(r_.db()), before) << "the preview wrote";
    return day ? *day : store::Day{};
  }
};

// Each case: the page of tomorrow before, and the routines (text, remind,
// minutes, muted). The preview must equal what hand_out then writes.
TEST_F(Preview, ShowsWhatTheHandOutThenWrites) {
  struct Routine {
    std::string text;
    std::optional<std::string> remind;
    std::int64_t minutes;
  };
  // Only the preview and the hand-out are compared, so a case states no expected page. A change
  // that alters both in the same way is not noticed here.
  struct Case {
    const char* name;
    std::string page;
    std::vector<Routine> routines;
  };
  const std::vector<Case> cases = {
      {"empty day", "", {{"Stretch", "07:05", 20}}},
      {"adopts a line", "- [ ] Buy milk\n- [ ] Stretch\n", {{"Stretch", "07:30", 15}}},
      {"same text twice", "- [ ] Stretch\n", {{"Stretch", "07:30", 15}, {"Stretch", std::nullopt, 10}}},
      {"before done tasks", "- [ ] Open\n- [x] Done\n", {{"Read", "21:00", 30}, {"Walk", std::nullopt, 45}}},
      {"under a heading", "# Plan\n\nSome words.\n\n- [ ] First\n  - [ ] Sub\n", {{"Write", "9:15", 25}}},
      {"remind not a time", "", {{"Water plants", "soon", 10}}},  // stored past the checks
      {"markup text", "- [ ] a\n", {{"**Bold** #home", "08:00", 5}}},
  };
  // Each case gets its own store instead of the fixture's. The routines are daily, so those of an
  // earlier case would otherwise be due tomorrow in the later ones too.
  for (const auto& c : cases) {
    RoutineStore r{"Europe/Warsaw", "2026-03-10 06:00"};
    if (!c.page.empty()) r.page(kTomorrow, c.page);
    for (const auto& routine : c.routines) {
      // A routine's reminder is checked when saved; one that is no time
      // can still come from another device.
      const bool time = !routine.remind || routine.remind->find(':') != std::string::npos;
      // A reminder without a colon, such as "soon", is held back here and the routine is saved
      // with none. The raw update below then puts the text into the row.
      const auto id = r.add(routine.text, kDaily, time ? routine.remind : std::nullopt, routine.minutes);
      if (!time) {
        ASSERT_TRUE(r.db().run("UPDATE routine SET remind = ?2 WHERE id = ?1", id, *routine.remind));
      }
    }
    // Taken after the page and the routines are saved, since those steps write.
    const std::string before = snapshot(r.db());
    // The preview has to come before hand_out. Afterwards the stored page would already hold the
    // routines' lines, and equal results would prove nothing.
    auto previewed = r.s().preview_day(kTomorrow);
    ASSERT_TRUE(previewed) << c.name;
    EXPECT_EQ(snapshot(r.db()), before) << c.name;
    ASSERT_TRUE(r.s().hand_out(kTomorrow, false, std::nullopt)) << c.name;
    auto written = r.s().day(kTomorrow);
    ASSERT_TRUE(written) << c.name;
    EXPECT_EQ(previewed->body, written->body) << c.name;
    EXPECT_EQ(previewed->html, written->html) << c.name;
    EXPECT_EQ(shown(*previewed), shown(*written)) << c.name;
  }
}

TEST_F(Preview, TomorrowGainsTheRoutineLineAndTheDatabaseStaysWithoutIt) {
  r_.add("Stretch", kDaily, "07:05", 20);
  const store::Day day = preview(kTomorrow);
  EXPECT_EQ(day.date, kTomorrow);
  EXPECT_EQ(day.body, "- [ ] Stretch\n");
  // The page has text, yet the revisions stay 0 and the day untouched: a previewed line does not
  // count as a saved change.
  EXPECT_EQ(day.rev, 0);
  EXPECT_EQ(day.base_rev, 0);
  EXPECT_FALSE(day.touched);
  ASSERT_EQ(day.tasks.size(), 1u);
  EXPECT_EQ(day.tasks[0].index, 0u);
  // Minutes after midnight: 07:05 is 7 * 60 + 5 = 425.
  EXPECT_EQ(day.tasks[0].start, 425);
  EXPECT_EQ(day.tasks[0].minutes, 20);
  EXPECT_EQ(day.tasks[0].remind_at, RoutineStore::instant("2026-03-11 07:05"));
  EXPECT_EQ(day.tasks[0].routine, std::nullopt);
  EXPECT_NE(day.html.find("Stretch"), std::string::npos);
  // Reads the stored day again after the preview, for both its page and its task rows.
  EXPECT_EQ(r_.body(kTomorrow), "");
  EXPECT_TRUE(r_.rows(kTomorrow).empty());
}

TEST_F(Preview, APastDayComesAsStored) {
  r_.page(kYesterday, "- [ ] Old\n");
  r_.add("Stretch", kDaily, "07:05", 20);
  // Read before the preview, so that it is the day as stored. The routine's rule covers this date
  // as well, so only its being past keeps the line out.
  auto stored = r_.s().day(kYesterday);
  ASSERT_TRUE(stored);
  const store::Day day = preview(kYesterday);
  EXPECT_EQ(day.body, stored->body);
  EXPECT_EQ(shown(day), shown(*stored));
}

// Saving the routine has already put its line on today's page, so a preview that handed out again
// would show it twice.
TEST_F(Preview, TodayAlreadyHandedOutAddsNothing) {
  r_.add("Stretch", kDaily, "07:05", 20);
  auto stored = r_.s().day(kToday);
  ASSERT_TRUE(stored);
  const store::Day day = preview(kToday);
  EXPECT_EQ(day.body, stored->body);
  EXPECT_EQ(shown(day), shown(*stored));
}

TEST_F(Preview, AnAdoptedTaskKeepsItsLaterReminderAndPlannedTime) {
  r_.page(kTomorrow, "- [ ] Stretch\n");
  const auto keep = RoutineStore::instant("2026-03-11 09:00");
  // Gives the row values that all differ from the routine's: 09:00 against 07:05, a start of 600
  // (10:00) against 425, and 5 minutes against 20. Each expectation below thus tells which side
  // won.
  ASSERT_TRUE(r_.db().run("UPDATE task SET remind_at = ?1, start = 600, minutes = 5, muted = 0 WHERE date = ?2",
                          keep, kTomorrow));
  const auto id = r_.add("Stretch", kDaily, "07:05", 20);
  // Must run before the preview. The task has muted 0 and the routine 1, so the muted task
  // expected below shows that this flag comes from the routine, unlike the reminder and the
  // planned time.
  ASSERT_TRUE(r_.db().run("UPDATE routine SET muted = 1 WHERE id = ?1", id));
  const store::Day day = preview(kTomorrow);
  EXPECT_EQ(day.body, "- [ ] Stretch\n");
  ASSERT_EQ(day.tasks.size(), 1u);
  EXPECT_EQ(day.tasks[0].remind_at, keep);
  EXPECT_EQ(day.tasks[0].start, 600);
  EXPECT_EQ(day.tasks[0].minutes, 5);
  EXPECT_TRUE(day.tasks[0].muted);
}

TEST_F(Preview, NotADateIsRefused) {
  // Besides an empty text and a word, this has a well-formed date that is not in the calendar and
  // a real date without its leading zeros.
  for (const char* bad : {"", "tomorrow", "2026-02-30", "2026-3-1"}) {
    auto day = r_.s().preview_day(bad);
    EXPECT_FALSE(day) << bad;
  }
}

}  // namespace preview_test
}  // namespace
