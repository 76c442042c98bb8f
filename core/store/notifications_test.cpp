/*
 * Runs the store's notification list against a settable clock in Warsaw time and compares the
 * entries with expected lines. The clock is set before anything that depends on today's date or on
 * what has already passed; then days are filled through put_day or plain SQL, settings are
 * changed, and table() reads the result. Morning nudge and check-ins are on by default, so tests
 * about other entries switch them off to keep the list short.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/notices.h"
#include "core/store/store.h"
#include "core/testing/days.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {
namespace notifications_test {

using testing_support::LangScope;
using testing_support::live_row;
using testing_support::put_day;

// 2024-05-13 is a Monday; Warsaw is two hours ahead of UTC in May.
constexpr const char* kToday = "2024-05-13";
constexpr const char* kTomorrow = "2024-05-14";

class Notices : public testing_support::StoreTest {
 protected:
  Notices() : StoreTest("Europe/Warsaw", 0) {}
  // Resolves a local time to epoch seconds. A failure is recorded and gives 0, because ASSERT_TRUE
  // returns without a value and cannot be used in a function that returns one.
  std::int64_t at(const std::string& day, const char* hhmm) {
    auto t = store::resolve_time(hhmm, day);
    EXPECT_TRUE(t.ok());
    return t.ok() ? *t : 0;
  }
  // The clock counts milliseconds while at() gives seconds, hence the factor of 1000.
  void now(const std::string& day, const char* hhmm) { clock_.set(at(day, hhmm) * 1000); }
  void sql(const std::string& text) { ASSERT_TRUE(s().db().exec(text)) << text; }
  // A task finished at `hhmm` on the same weekday `weeks` weeks back.
  void finished(const std::string& text, int weeks, const char* hhmm) {
    // Counts back from the clock's current date, so now() has to be called first; with 2024-05-13
    // and two weeks it gives 2024-04-29.
    const std::string day = store::days_ago(7 * weeks);
    ASSERT_TRUE(s().db().run("INSERT INTO task(date, pos, text, added_at, done_at) VALUES(?1, 100 + ?3, ?2, 0, ?4)",
                             day, text, static_cast<std::int64_t>(weeks * 10 + text.size()), at(day, hhmm)));
  }

  // One line per entry: id, kind, title, text, local time, due, shown.
  std::vector<std::string> table() {
    auto list = s().notifications();
    EXPECT_TRUE(list.ok()) << (list.ok() ? "" : list.error().text());
    std::vector<std::string> out;
    if (!list) return out;
    for (const auto& r : *list) {
      // A task's id is printed as a word, while the fixed negative ids are kept. Snoozed rows lie
      // below -999: row 7 of later has the id -1007.
      std::string id = r.id > 0 ? "task" : std::to_string(r.id);
      if (r.id < -999) id = "later";
      out.push_back(id + " | " + r.kind + " | " + r.title + " | " + r.text + " | " + store::format_time(r.at) +
                    (r.due ? " | due" : "") + (r.shown ? " | shown" : ""));
    }
    return out;
  }
};

using Lines = std::vector<std::string>;

// A start is announced ten minutes ahead: 540 is 09:00 and gives 08:50. A start of 5 stays at
// 00:05, because ten minutes earlier would be the day before. Own reminder starts at 10:00, but
// its reminder at 09:40 replaces that announcement.
TEST_F(Notices, PlannedStartsToday) {
  now(kToday, "08:00");
  ASSERT_TRUE(put_day(s(), kToday, "- [ ] Standup\n- [ ] Early\n- [ ] Own reminder\n"));
  sql("UPDATE task SET start = 540 WHERE text = 'Standup'; UPDATE task SET start = 5 WHERE text = 'Early';"
      "UPDATE task SET start = 600 WHERE text = 'Own reminder'");
  ASSERT_TRUE(s().db().run("UPDATE task SET remind_at = ?1 WHERE text = 'Own reminder'", at(kToday, "09:40")));
  ASSERT_TRUE(s().set_setting("checkins", "off"));
  ASSERT_TRUE(s().set_setting("nudge", "off"));
  struct Case {
    const char* clock;
    Lines want;
  } cases[] = {
      {"00:01",
       {"task | reminder | Reminder | Own reminder | 2024-05-13 09:40",
        "task | reminder | At 09:00 | Standup | 2024-05-13 08:50",
        "task | reminder | At 00:05 | Early | 2024-05-13 00:05"}},
      {"08:00",
       {"task | reminder | Reminder | Own reminder | 2024-05-13 09:40",
        "task | reminder | At 09:00 | Standup | 2024-05-13 08:50"}},
      {"08:51", {"task | reminder | Reminder | Own reminder | 2024-05-13 09:40"}},
  };
  for (const auto& c : cases) {
    now(kToday, c.clock);
    EXPECT_EQ(table(), c.want) << c.clock;
  }
}

// 06:50 lies inside the default quiet hours, yet the entry stays, since a planned start is not a
// learned time. It is also an earlier minute than the 12:00 on the clock, which must not count
// against a task of tomorrow.
TEST_F(Notices, PlannedStartTomorrowIgnoresQuietHours) {
  now(kToday, "12:00");
  ASSERT_TRUE(put_day(s(), kTomorrow, "- [ ] Swim\n"));
  sql("UPDATE task SET start = 420 WHERE text = 'Swim'");
  ASSERT_TRUE(s().set_setting("nudge", "off"));
  EXPECT_EQ(table(), Lines{"task | reminder | At 07:00 | Swim | 2024-05-14 06:50"});
}

// Habit nudges come ten minutes before the usual times: 08:00, 08:10 and 08:25. The first group
// takes what falls up to 08:20, so A and B share the id -21, and C alone keeps its own task id.
TEST_F(Notices, HabitGroupsAndCheckIns) {
  now(kToday, "07:30");
  ASSERT_TRUE(put_day(s(), kToday, "- [ ] A\n- [ ] B\n- [ ] C\n"));
  for (int w = 1; w <= 3; ++w) {
    finished("A", w, "08:10");
    finished("B", w, "08:20");
    finished("C", w, "08:35");
  }
  ASSERT_TRUE(s().set_setting("nudge", "off"));
  const std::string c_id = std::to_string(live_row(s(), kToday, "C")->id);
  auto lines = table();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "-21 | nudge | You usually do this around 08:10 | A and B | 2024-05-13 08:00");
  EXPECT_EQ(lines[1], "task | nudge | You usually do this around 08:35 | C | 2024-05-13 08:25");
  // Nine finishes are too few to learn from: 13:00 and 17:30.
  EXPECT_EQ(lines[2], "-10 | nudge | 3 tasks left today | A, B and C | 2024-05-13 13:00");
  EXPECT_EQ(lines[3], "-11 | nudge | 3 tasks left today | A, B and C | 2024-05-13 17:30");
  auto day = s().day_nudges();
  ASSERT_TRUE(day);
  EXPECT_EQ(std::to_string((*day)[1].id), c_id);

  // A finished member leaves its group's text; a finished group says nothing.
  ASSERT_TRUE(s().set_done(kToday, 2, "C", true));
  // With C done its group has no open member left, so four entries become three and the first
  // check-in moves up to index 1.
  lines = table();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "-10 | nudge | 2 tasks left today | A and B | 2024-05-13 13:00");
}

// Three finishes at 06:30 put the habit nudge at 06:20, while the check-ins stay at 13:00 and
// 17:30. The cases move the quiet hours across these times to see which entries go.
TEST_F(Notices, QuietHoursHoldBackLearnedNudgesOnly) {
  now(kToday, "05:00");
  ASSERT_TRUE(put_day(s(), kToday, "- [ ] Run\n- [ ] Read\n"));
  for (int w = 1; w <= 3; ++w) finished("Run", w, "06:30");
  ASSERT_TRUE(s().set_setting("nudge", "off"));
  struct Case {
    const char* from;
    const char* to;
    Lines want;
  } cases[] = {
      // The habit nudge at 06:20 lies in the default night.
      {"22:00", "07:00",
       {"-10 | nudge | 2 tasks left today | Run and Read | 2024-05-13 13:00",
        "-11 | nudge | 2 tasks left today | Run and Read | 2024-05-13 17:30"}},
      // Across midnight from the afternoon: the second check-in is quiet.
      {"17:00", "01:00",
       {"task | nudge | You usually do this around 06:30 | Run | 2024-05-13 06:20",
        "-10 | nudge | 2 tasks left today | Run and Read | 2024-05-13 13:00"}},
      // Not a time: quiet from 00:00 to 07:00.
      {"late", "07:00",
       {"-10 | nudge | 2 tasks left today | Run and Read | 2024-05-13 13:00",
        "-11 | nudge | 2 tasks left today | Run and Read | 2024-05-13 17:30"}},
      // Equal ends: no quiet hours at all.
      {"09:00", "09:00",
       {"task | nudge | You usually do this around 06:30 | Run | 2024-05-13 06:20",
        "-10 | nudge | 2 tasks left today | Run and Read | 2024-05-13 13:00",
        "-11 | nudge | 2 tasks left today | Run and Read | 2024-05-13 17:30"}},
  };
  for (const auto& c : cases) {
    now(kToday, "05:00");
    ASSERT_TRUE(s().set_setting("quiet_from", c.from));
    ASSERT_TRUE(s().set_setting("quiet_to", c.to));
    EXPECT_EQ(table(), c.want) << c.from << "-" << c.to;
  }
  // Called directly with minutes: from 20:00 to 07:00 the range wraps past midnight, so 20:30 and
  // 06:00 are quiet and 19:55 is not.
  EXPECT_TRUE(store::quiet(20 * 60 + 30, 20 * 60, 7 * 60));
  EXPECT_FALSE(store::quiet(19 * 60 + 55, 20 * 60, 7 * 60));
  EXPECT_TRUE(store::quiet(6 * 60, 20 * 60, 7 * 60));
}

// The day's own check-ins stand at 13:00 and 17:30. A snoozed one at 13:20 is 20 minutes from the
// first and is left out; at 13:31 the distance is 31 minutes and it becomes the third entry.
TEST_F(Notices, SnoozedCheckInNearTheDaysOwnIsDropped) {
  now(kToday, "12:00");
  ASSERT_TRUE(put_day(s(), kToday, "- [ ] A\n- [ ] B\n- [ ] C\n"));
  ASSERT_TRUE(s().set_setting("nudge", "off"));
  struct Case {
    const char* snoozed_to;
    std::size_t entries;
  } cases[] = {{"13:20", 2}, {"13:31", 3}};
  for (const auto& c : cases) {
    sql("DELETE FROM later");
    ASSERT_TRUE(s().db().run("INSERT INTO later(id, kind, at) VALUES(7, 'checkin', ?1)", at(kToday, c.snoozed_to)));
    auto lines = table();
    EXPECT_EQ(lines.size(), c.entries) << c.snoozed_to;
    if (c.entries == 3) {
      EXPECT_EQ(lines[2], "later | nudge | 3 tasks left today | A, B and C | 2024-05-13 13:31");
    }
  }
}

// Snoozed entries come even with both switches off, and what they say is settled when the list is
// read. On an empty day the check-in has nothing to count; once Mail is there, the check-in
// appears and the nudge goes.
TEST_F(Notices, SnoozedNudgeOnlyWhileItsDayIsEmpty) {
  now(kToday, "12:00");
  ASSERT_TRUE(s().set_setting("nudge", "off"));
  ASSERT_TRUE(s().set_setting("checkins", "off"));
  ASSERT_TRUE(s().db().run("INSERT INTO later(kind, at) VALUES('nudge', ?1)", at(kToday, "12:10")));
  ASSERT_TRUE(s().db().run("INSERT INTO later(kind, at) VALUES('checkin', ?1)", at(kToday, "15:00")));
  EXPECT_EQ(table(), Lines{"later | nudge | Your panda is hungry | What would you like to get done today? | "
                           "2024-05-13 12:10"});
  ASSERT_TRUE(put_day(s(), kToday, "- [ ] Mail\n"));
  EXPECT_EQ(table(), Lines{"later | nudge | 1 task left today | Mail | 2024-05-13 15:00"});
}

// Four reminders around 12:00: Late passed ten minutes ago without being handed on and is due,
// Handed has scheduled_for equal to remind_at and counts as shown, Old is 25 hours past and is
// left out, Soon is still ahead.
TEST_F(Notices, RemindersDueShownMissedAndCapped) {
  now(kToday, "12:00");
  ASSERT_TRUE(s().set_setting("nudge", "off"));
  ASSERT_TRUE(s().set_setting("checkins", "off"));
  ASSERT_TRUE(put_day(s(), kToday, "- [ ] Late\n- [ ] Handed\n- [ ] Old\n- [ ] Soon\n"));
  ASSERT_TRUE(s().db().run("UPDATE task SET remind_at = ?1 WHERE text = 'Late'", at(kToday, "11:50")));
  ASSERT_TRUE(s().db().run("UPDATE task SET remind_at = ?1, scheduled_for = ?1 WHERE text = 'Handed'",
                           at(kToday, "11:55")));
  ASSERT_TRUE(s().db().run("UPDATE task SET remind_at = ?1 WHERE text = 'Old'", at(kToday, "12:00") - 25 * 3600));
  ASSERT_TRUE(s().db().run("UPDATE task SET remind_at = ?1 WHERE text = 'Soon'", at(kToday, "12:30")));
  EXPECT_EQ(table(), (Lines{"task | reminder | Missed reminder | Late | 2024-05-13 11:50 | due",
                            "task | reminder | Reminder | Handed | 2024-05-13 11:55 | shown",
                            "task | reminder | Reminder | Soon | 2024-05-13 12:30"}));
  auto list = s().reminders();
  ASSERT_TRUE(list);
  // Marking the list as scheduled turns Late from due to shown and its title from Missed reminder
  // to Reminder, though its time is unchanged.
  ASSERT_TRUE(s().mark_scheduled(*list));
  EXPECT_EQ(table()[0], "task | reminder | Reminder | Late | 2024-05-13 11:50 | shown");

  std::string page;
  for (int i = 0; i < 70; ++i) page += "- [ ] Task " + std::to_string(i) + "\n";
  ASSERT_TRUE(put_day(s(), kTomorrow, page));
  // Adding pos spaces the 70 reminders one second apart; reminders() returns no more than 60 of
  // them.
  ASSERT_TRUE(s().db().run("UPDATE task SET remind_at = ?1 + pos WHERE date = ?2", at(kTomorrow, "10:00"), kTomorrow));
  auto capped = s().reminders();
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->size(), 60u);
}

// With the sole task done there is nothing for a check-in to list, so the evening entry stands
// alone. The sound set for reminders does not reach it: bamboo here, bell on the reminder added
// below.
TEST_F(Notices, EveningCloseAndSounds) {
  ASSERT_TRUE(put_day(s(), kToday, "- [x] Done\n"));
  ASSERT_TRUE(s().set_setting("nudge", "off"));
  ASSERT_TRUE(s().set_setting("evening", "on"));
  ASSERT_TRUE(s().set_sound("reminder", "bell"));
  now(kToday, "19:00");
  auto list = s().notifications();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->back().id, -50);
  EXPECT_EQ(list->back().title, "Close the day");
  EXPECT_EQ(list->back().sound, "bamboo");
  EXPECT_EQ(list->back().at, at(kToday, "20:00"));

  ASSERT_TRUE(put_day(s(), kToday, "- [x] Done\n- [ ] Call\n"));
  ASSERT_TRUE(s().set_reminder(kToday, 1, "Call", at(kToday, "19:30")));
  list = s().notifications();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->front().sound, "bell");

  // Naming today in closed_day removes the evening entry but not the reminder at 19:30, although
  // both times are still ahead at 19:00.
  ASSERT_TRUE(s().set_setting("closed_day", kToday));
  EXPECT_EQ(table(), Lines{"task | reminder | Reminder | Call | 2024-05-13 19:30"});
  ASSERT_TRUE(s().set_setting("closed_day", "2024-05-12"));
  now(kToday, "20:01");
  for (const auto& line : table()) EXPECT_EQ(line.find("Close the day"), std::string::npos) << line;
}

// The nudge covers today and the next two days with the ids -1, -2 and -3. Mine has no routine and
// silences -2; a task that came from a routine does not silence its day, so -3 stays.
TEST_F(Notices, MorningNudgesSkipDaysWithOwnTasks) {
  now(kToday, "08:00");
  ASSERT_TRUE(put_day(s(), kTomorrow, "- [ ] Mine\n"));
  ASSERT_TRUE(put_day(s(), "2024-05-15", "- [ ] Routine\n"));
  sql("UPDATE task SET routine_id = 3 WHERE text = 'Routine'");
  EXPECT_EQ(table(), (Lines{"-1 | nudge | Your panda is hungry | What would you like to get done today? | 2024-05-13 09:00",
                            "-3 | nudge | Your panda is hungry | What would you like to get done today? | 2024-05-15 09:00"}));
}

// From 12:00 to 09:00 the next day is 20 real hours here, not 21, because one hour is skipped.
// Adding 21 hours of seconds would land on 10:00.
TEST_F(Notices, ClockChangeBetweenNowAndTheReminder) {
  // Warsaw moves from 02:00 to 03:00 on 2024-03-31.
  now("2024-03-30", "12:00");
  ASSERT_TRUE(s().set_setting("nudge", "off"));
  ASSERT_TRUE(s().set_setting("checkins", "off"));
  ASSERT_TRUE(put_day(s(), "2024-03-31", "- [ ] Brunch\n"));
  ASSERT_TRUE(s().set_reminder("2024-03-31", 0, "Brunch", at("2024-03-31", "09:00")));
  const std::int64_t nine = at("2024-03-31", "09:00");
  EXPECT_EQ(nine, 1711868400);  // 07:00 UTC: two hours ahead after the change
  EXPECT_EQ(table(), Lines{"task | reminder | Reminder | Brunch | 2024-03-31 09:00"});
  // Snoozed until tomorrow morning it lands on 09:00 of the new offset.
  const auto id = live_row(s(), "2024-03-31", "Brunch")->id;
  ASSERT_TRUE(s().snooze(id, 3));
  EXPECT_EQ(live_row(s(), "2024-03-31", "Brunch")->remind_at, nine);
  EXPECT_FALSE(store::local_instant(2024, 3, 31, 150));  // 02:30 never happens
  // 02:30 on 2024-10-27 happens twice: the later one (01:30 UTC).
  EXPECT_EQ(store::local_instant(2024, 10, 27, 150), 1729992600);
}

// The text has to match, and the position picks among equal texts. From 4 the line at 5 is one
// step away and the one at 1 three steps, so 5 wins; from 3 both are two steps away and the
// earlier one is taken.
TEST_F(Notices, SetReminderFindsTheNearestOpenLine) {
  now(kToday, "08:00");
  ASSERT_TRUE(put_day(s(), kToday, "- [ ] X\n- [ ] Call Ann\n- [ ] Y\n- [ ] Z\n- [ ] W\n- [ ] Call Ann\n"));
  sql("UPDATE task SET muted = 1 WHERE pos = 5");
  const std::int64_t t = at(kToday, "10:00");
  ASSERT_TRUE(s().set_reminder(kToday, 4, "Call Ann", t));
  auto by_pos = [&](int pos) { return s().db().query_int("SELECT remind_at FROM task WHERE pos = ?1", pos); };
  EXPECT_EQ(**by_pos(5), t);
  EXPECT_EQ(*s().db().query_int("SELECT muted FROM task WHERE pos = 5"), 0);
  ASSERT_TRUE(s().set_reminder(kToday, 3, "Call Ann", t));
  EXPECT_EQ(**by_pos(1), t);
  // Clearing leaves the muted flag alone.
  sql("UPDATE task SET muted = 1 WHERE pos = 1");
  ASSERT_TRUE(s().set_reminder(kToday, 1, "Call Ann", std::nullopt));
  EXPECT_FALSE(*by_pos(1));
  EXPECT_EQ(*s().db().query_int("SELECT muted FROM task WHERE pos = 1"), 1);
  // A time equal to the current one is already refused; it has to be later.
  auto past = s().set_reminder(kToday, 1, "Call Ann", store::now());
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().text(), "That time has already passed. Choose a later one.");
  EXPECT_FALSE(s().set_reminder(kToday, 1, "Nobody", t));
}

// The second value picks the new time: 0 is ten minutes on, 1 an hour on, 2 this evening and 3
// tomorrow at 09:00. The evening is 18:00 when asked at 16:59, but 19:00 when asked at 17:00.
TEST_F(Notices, SnoozingDayNotifications) {
  struct Case {
    std::int64_t id;
    std::uint8_t how;
    const char* clock;
    const char* kind;
    const char* back;
  } cases[] = {
      {-10, 0, "10:00", "checkin", "10:10"}, {-10, 1, "10:00", "checkin", "11:00"},
      {-50, 2, "16:59", "evening", "18:00"}, {-1, 2, "17:00", "nudge", "19:00"},
  };
  for (const auto& c : cases) {
    now(kToday, c.clock);
    ASSERT_TRUE(s().snooze(c.id, c.how));
    // The count is still 1 after the second check-in case, so snoozing again replaces the waiting
    // row of that kind instead of adding one.
    EXPECT_EQ(*s().db().query_int("SELECT count(*) FROM later WHERE kind = ?1", std::string(c.kind)), 1);
    EXPECT_EQ(*s().db().query_int("SELECT at FROM later WHERE kind = ?1", std::string(c.kind)), at(kToday, c.back))
        << c.id << " " << c.clock;
  }
  // A snoozed one keeps its kind when snoozed again.
  const auto row = *s().db().query_int("SELECT id FROM later WHERE kind = 'evening'");
  // Builds the id of a snoozed notification from its row in later: row 2 would be -1002.
  ASSERT_TRUE(s().snooze(-*row - 1000, 3));
  EXPECT_EQ(*s().db().query_int("SELECT at FROM later WHERE kind = 'evening'"), at(kTomorrow, "09:00"));
  // Focus notifications and 0 are not snoozed.
  ASSERT_TRUE(s().snooze(-40, 1));
  EXPECT_EQ(*s().db().query_int("SELECT count(*) FROM later"), 3);
}

// With five names the first two are written out and the other three are only counted, which keeps
// a long list short in a notification.
TEST(ListPhrase, Table) {
  LangScope lang{l10n::Lang::English};
  EXPECT_EQ(store::list_phrase({}), "");
  EXPECT_EQ(store::list_phrase({"A"}), "A");
  EXPECT_EQ(store::list_phrase({"A", "B"}), "A and B");
  EXPECT_EQ(store::list_phrase({"A", "B", "C"}), "A, B and C");
  EXPECT_EQ(store::list_phrase({"A", "B", "C", "D", "E"}), "A, B and 3 more");
  // The phrase follows the language in force at the call, so the same function now joins with the
  // Polish word.
  LangScope pl{l10n::Lang::Polish};
  EXPECT_EQ(store::list_phrase({"Ą", "B"}), "Ą i B");
}

}  // namespace notifications_test
}  // namespace
