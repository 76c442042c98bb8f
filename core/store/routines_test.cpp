/*
 * Checks how the store saves, lists, hands out, mutes, pauses and deletes routines, with the clock
 * set to 5 June 2026 in Warsaw so that next days can be written out. Tests mostly add a routine
 * through the fixture, which also puts its task on today's page when the rule falls today, then
 * act on the store and read the routine back from its list. Texts are compared word for word, so a
 * changed sentence, JSON key or default shows up here. One test sets its own clock in 2029 to get
 * past the reach of the next-day search.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/rules/routine.h"
#include "core/store/day.h"
#include "core/store/routines.h"
#include "core/store/store.h"
#include "core/testing/routine_fixture.h"

namespace {
namespace routines_test {

using testing_support::RoutineStore;

constexpr const char* kDaily = R"({"unit":"day","start":"2026-01-01"})";

class Routines : public ::testing::Test {
 protected:
  // Reads the whole list anew on each call, so a test sees the state after its last change. An id
  // that is not there fails the test and gives back an empty routine, so the checks after it still
  // run.
  store::Routine listed(std::int64_t id) {
    auto all = r_.s().routines();
    EXPECT_TRUE(all);
    for (auto& r : *all)
      if (r.id == id) return r;
    ADD_FAILURE() << "routine " << id << " not listed";
    return {};
  }
  // The result is used unchecked, so the JSON must be a rule that can be read.
  routine::Rule rule(const char* json) { return *routine::Rule::read(json); }
  // The words of the refusal. A save that goes through by mistake fails the test and gives an
  // empty string, since there is then no error to ask.
  std::string refusal(std::optional<std::int64_t> id, const std::string& text, const char* json,
                      std::optional<std::string> remind, std::int64_t minutes) {
    auto saved = r_.s().save_routine(id, text, rule(json), remind, minutes);
    EXPECT_FALSE(saved);
    return saved ? "" : saved.error().text();
  }

  // Friday 5 June 2026.
  RoutineStore r_{"Europe/Warsaw", "2026-06-05 10:00"};
};

TEST_F(Routines, ListedByTextWithoutRegardToCase) {
  r_.add("b walk", kDaily);
  r_.add("A stretch", kDaily);
  auto all = r_.s().routines();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].text, "A stretch");
  EXPECT_EQ((*all)[0].about, "Every day");
  EXPECT_EQ((*all)[0].next, "2026-06-05");
  // The ordered JSON type keeps keys in the order they were written, so the comparison pins their
  // order as well as their values. The rule comes back filled in: kDaily names only a unit and a
  // start, yet "every" is 1, the lists are empty and the limits are null.
  nlohmann::ordered_json j = (*all)[0];
  EXPECT_EQ(j.dump(),
            R"({"id":2,"text":"A stretch","rule":{"unit":"day","every":1,"weekdays":[],"month_days":[],"nth":[],)"
            R"("months":[],"start":"2026-01-01","until":null,"times":null},"remind":null,"minutes":30,)"
            R"("paused":false,"muted":false,"about":"Every day","next":"2026-06-05","broken":false,"kept":0,)"
            R"("waiting":false,"kept_words":"","skipped":[]})");
}

// A routine whose next day lies beyond the search's reach has not ended:
// the list says how far it looked, and the rule hands out as before.
TEST(RoutinesLater, ANextDayBeyondTheSearchIsNoEnd) {
  RoutineStore later{"Europe/Warsaw", "2029-01-01 10:00"};
  // A fifth Tuesday in February needs a leap year whose 29th is a Tuesday: 2028, then 2056. Seen
  // from 2029 the next one lies past 2041-02-09, where the search stops.
  later.add("Leap walk", R"({"unit":"month","weekdays":[2],"nth":[5],"months":[2],"start":"2026-01-01"})");
  later.add("Short run", R"({"unit":"day","start":"2026-01-01","until":"2026-02-01"})");
  auto all = later.s().routines();
  ASSERT_TRUE(all) << all.error().text();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].text, "Leap walk");
  EXPECT_FALSE((*all)[0].next);
  EXPECT_EQ((*all)[0].next_after, "2041-02-09");
  // This one is really over, its last day being in 2026, so it has neither a next day nor a day
  // the search reached. That is what tells it from the leap walk.
  EXPECT_FALSE((*all)[1].next);
  EXPECT_FALSE((*all)[1].next_after);
  // What the rule hands out is as it was: nothing until it falls again.
  auto handed = later.s().hand_out("2029-01-01", true, std::nullopt);
  ASSERT_TRUE(handed) << handed.error().text();
  EXPECT_EQ(later.body("2029-01-01"), "");
}

TEST_F(Routines, SavingChecksEveryArgumentAndWritesNothingWhenRefused) {
  const auto before = testing_support::snapshot(r_.db());
  EXPECT_EQ(refusal(std::nullopt, "  ", kDaily, std::nullopt, 30), "Write what the routine is first.");
  // 4 and 1441 are the first values outside the range on either side.
  EXPECT_EQ(refusal(std::nullopt, "Walk", kDaily, std::nullopt, 4), "A routine takes 5 to 1440 minutes.");
  EXPECT_EQ(refusal(std::nullopt, "Walk", kDaily, std::nullopt, 1441), "A routine takes 5 to 1440 minutes.");
  EXPECT_EQ(refusal(std::nullopt, "Walk", kDaily, "7.30", 30), "\"7.30\" is not a time. Use HH:MM.");
  // 23:30 plus 45 minutes is 00:15 the next day, though both the time and the length are fine
  // alone.
  EXPECT_EQ(refusal(std::nullopt, "Walk", kDaily, "23:30", 45),
            "A planned time must start and end on the same day and last at least 5 minutes.");
  EXPECT_EQ(refusal(42, "Walk", kDaily, std::nullopt, 30), "That routine no longer exists.");
  // The field is changed after the JSON was read, so the refusal has to come from save_routine
  // itself.
  routine::Rule bad = rule(kDaily);
  bad.every = 0;
  auto saved = r_.s().save_routine(std::nullopt, "Walk", bad, std::nullopt, 30);
  EXPECT_EQ(saved.error().text(), "Repeat every 1 to 999.");
  EXPECT_EQ(testing_support::snapshot(r_.db()), before);

  // Spaces around the time are dropped and the hour gets its leading zero. A blank reminder,
  // below, means none and is not refused, unlike a blank text.
  const auto id = r_.add("Walk", kDaily, " 7:05 ", 30);
  EXPECT_EQ(listed(id).remind, "07:05");
  const auto blank = r_.add("Tea", kDaily, "  ", 30);
  EXPECT_EQ(listed(blank).remind, std::nullopt);
}

TEST_F(Routines, ATimesLimitUsedUpLeavesNoNextDay) {
  // Three times from 1 June are the 1st, 2nd and 3rd, all before today. With five, the last is the
  // 5th, so today is still the next day.
  const auto id = r_.add("Walk", R"({"unit":"day","times":3,"start":"2026-06-01"})");
  EXPECT_EQ(listed(id).next, std::nullopt);
  EXPECT_EQ(listed(id).about, "Every day, 3 times");
  const auto later = r_.add("Run", R"({"unit":"day","times":5,"start":"2026-06-01"})");
  EXPECT_EQ(listed(later).next, "2026-06-05");
}

TEST_F(Routines, AnAfterRoutineWaitsForItsTaskThenCountsFromTheFinish) {
  const auto id = r_.add("Water", R"({"unit":"day","every":3,"after":true,"start":"2026-06-01"})");
  // Handed out today and still open: waiting, next is today.
  EXPECT_EQ(listed(id).next, "2026-06-05");
  ASSERT_TRUE(r_.s().set_done("2026-06-05", 0, "Water", true));
  // Finished on 5 June, plus 3 days. Counted from the start instead, the days would be 1, 4 and 7
  // June.
  EXPECT_EQ(listed(id).next, "2026-06-08");
  EXPECT_EQ(listed(id).about, "3 days after it is finished");
}

TEST_F(Routines, KeptDaysAndTheBambooThatWaits) {
  const auto id = r_.add("Walk", kDaily);  // handed out today, 5 June
  for (const char* date : {"2026-06-01", "2026-06-02", "2026-06-03"})
    ASSERT_TRUE(r_.s().hand_out(date, false, std::nullopt));
  // 3 June is left open for the whole test: it adds nothing to the kept days, and once today's
  // task is done it does not keep the routine waiting either.
  for (const char* date : {"2026-06-01", "2026-06-02"}) ASSERT_TRUE(r_.s().set_done(date, 0, "Walk", true));
  auto r = listed(id);
  EXPECT_EQ(r.kept, 2);
  EXPECT_TRUE(r.waiting);
  EXPECT_EQ(r.kept_words, "2 days kept, the bamboo waits");
  ASSERT_TRUE(r_.s().set_done("2026-06-05", 0, "Walk", true));
  r = listed(id);
  EXPECT_EQ(r.kept, 3);
  EXPECT_FALSE(r.waiting);
  EXPECT_EQ(r.kept_words, "3 days kept");
  // The words are made when the list is read, in the language of that moment, so the same routine
  // reads differently without being saved again.
  testing_support::LangScope pl(l10n::Lang::Polish);
  EXPECT_EQ(listed(id).kept_words, "3 dni dotrzymane");
}

TEST_F(Routines, MutingReachesTodayAndLaterOnly) {
  const auto id = r_.add("Walk", kDaily);
  // Yesterday's and tomorrow's tasks are both on their pages before the mute, so the checks show
  // which existing rows it changes.
  ASSERT_TRUE(r_.s().hand_out("2026-06-04", false, std::nullopt));
  ASSERT_TRUE(r_.s().hand_out("2026-06-06", false, std::nullopt));
  ASSERT_TRUE(r_.s().mute_routine(id, true));
  EXPECT_FALSE(r_.rows("2026-06-04")[0].muted);
  EXPECT_TRUE(r_.rows("2026-06-05")[0].muted);
  EXPECT_TRUE(r_.rows("2026-06-06")[0].muted);
  EXPECT_TRUE(listed(id).muted);
  // Handed out later, a task takes the routine's mute.
  ASSERT_TRUE(r_.s().hand_out("2026-06-07", false, std::nullopt));
  EXPECT_TRUE(r_.rows("2026-06-07")[0].muted);
}

TEST_F(Routines, PausedRoutinesHaveNoNextDayAndDeletedOnesLeaveTheirTasks) {
  const auto id = r_.add("Walk", kDaily);
  ASSERT_TRUE(r_.s().pause_routine(id, true));
  EXPECT_TRUE(listed(id).paused);
  EXPECT_EQ(listed(id).next, std::nullopt);
  ASSERT_TRUE(r_.s().delete_routine(id));
  // Once the row is gone, deleting, pausing and muting all give the same refusal instead of
  // quietly changing nothing.
  EXPECT_EQ(r_.s().delete_routine(id).error().text(), "That routine no longer exists.");
  EXPECT_EQ(r_.s().pause_routine(id, false).error().text(), "That routine no longer exists.");
  EXPECT_EQ(r_.s().mute_routine(id, false).error().text(), "That routine no longer exists.");
  ASSERT_EQ(r_.rows("2026-06-05").size(), 1u);
  // The task outlives its routine and still carries the routine's identity.
  EXPECT_TRUE(r_.rows("2026-06-05")[0].routine_uid);
}

TEST_F(Routines, ABrokenRuleIsListedNotDropped) {
  // Written straight into the table, past the checks in save_routine. The key "unit" stands there
  // twice, which makes the rule unreadable rather than letting one of the two win.
  ASSERT_TRUE(r_.db().run("INSERT INTO routine(text, rule) VALUES('Old', '{\"unit\":\"day\",\"unit\":\"week\"}')"));
  auto all = r_.s().routines();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  const auto& r = (*all)[0];
  EXPECT_TRUE(r.broken);
  EXPECT_EQ(r.next, std::nullopt);
  EXPECT_EQ(r.about, "Its rule can't be read. Choose a new one, or delete it");
  // The rule given in place of the unreadable one starts today.
  EXPECT_EQ(routine::format_date(r.rule.start), "2026-06-05");
}

}  // namespace routines_test
}  // namespace
