/*
 * Tests focus sessions against a temporary store with a settable clock: starting, breaks,
 * resuming, stopping, reminders and the minutes earned. The main test drives one store through a
 * table of steps, and after each step compares two views: the answer of the call and the state
 * worked out from the newest row of the focus table. The other tests look closely at a single
 * session's fields, the cut of its text, its cap and the wording of reminders. All times are local
 * to a fixed zone, and the clock must be set before each call that depends on it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/rules/live.h"
#include "core/base/dates.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"

namespace {

using testing_support::ClockScope;
using testing_support::LangScope;
using testing_support::TempStore;
using testing_support::TzScope;

// "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS", local time.
std::int64_t at(const std::string& text) {
  // The first 16 characters are date and time to the minute, the first 10 the date alone. Seconds
  // are added afterwards: in "2024-03-10 10:00:30" they start at index 17, past the second colon.
  auto t = store::resolve_time(text.substr(0, 16), text.substr(0, 10));
  // EXPECT, since gtest's ASSERT macros return without a value and cannot stand in a function that
  // returns one.
  EXPECT_TRUE(t) << text;
  return *t + (text.size() > 16 ? std::stoll(text.substr(17)) : 0);
}

// Drops the eleven characters of "YYYY-MM-DD ", leaving the time of day.
std::string hhmm(std::int64_t t) { return store::format_time(t).substr(11); }

// gtest builds a new fixture for each test, so no sessions carry over and the first one started
// has id 1.
class Focus : public ::testing::Test {
 protected:
  store::Store& db() { return ts_.store(); }

  // The state of the newest session at the clock's time.
  std::string state() {
    // Reads the row itself instead of asking focus(), so a wrong row and a wrong answer show up
    // separately. The columns are numbered 0 to 4 in the order selected.
    auto q = db().db().prepare_once("SELECT ends, given_up, paused, cap, over FROM focus ORDER BY id DESC LIMIT 1");
    if (!*q->step()) return "none";
    const std::int64_t now = store::now();
    // While paused is set, cap is read as the break's end: a 10 minute break taken at 10:12 lasts
    // while the clock is before 10:22.
    const bool on_break = !q->is_null(2) && q->int64(3) > now;
    // Tested before given_up is looked at, because a session on a break may already be stored as
    // ended. A nonzero over rules out both this and running, leaving given_up to decide.
    if (q->int64(4) == 0 && on_break) return "on a break";
    // The end itself no longer counts as running: a session ending at 10:35 reads as finished at
    // 10:35 sharp.
    if (q->int64(4) == 0 && q->is_null(1) && q->is_null(2) && q->int64(0) > now) return "running";
    if (q->is_null(1)) return "finished";
    return "given up";
  }

  // Members are built in this order and destroyed in reverse, so zone, language and clock are in
  // place for the store's whole life. The expected refusals are English text and need the language
  // fixed.
  TzScope tz_{"Europe/Warsaw"};
  LangScope lang_{l10n::Lang::English};
  ClockScope clock_{0};
  TempStore ts_;
};

// Start to Resume change the session and answer "ok" or a refusal; Tray, Reminders and Minutes
// only read.
enum class Do { Start, StartOpen, Stop, Break, Resume, Tray, Reminders, Minutes };

struct Step {
  const char* clock;
  Do action;
  // Minutes for Start and Break; the other actions ignore it.
  std::int64_t arg;
  const char* state;   // of the newest session afterwards
  std::string result;  // "ok", the refusal, or what was read
};

// The whole life of focus sessions as one table, run in order against one
// store: each row sets the clock, acts, and checks the state and answer.
TEST_F(Focus, StateMachine) {
  // Sessions that finish stay in the Minutes answers, so changing the length of an early one also
  // changes the expected text of later rows.
  const Step steps[] = {
      {"2024-03-10 09:59", Do::Break, 5, "none", "No focus session is running."},
      {"2024-03-10 09:59", Do::Start, 0, "none", "Focus for 1 to 1440 minutes."},
      {"2024-03-10 09:59", Do::Start, -5, "none", "Focus for 1 to 1440 minutes."},
      {"2024-03-10 09:59", Do::Start, 1441, "none", "Focus for 1 to 1440 minutes."},
      {"2024-03-10 10:00", Do::Start, 25, "running", "ok"},
      {"2024-03-10 10:00:30", Do::Tray, 0, "running", "25 min"},
      {"2024-03-10 10:05", Do::Start, 25, "running", "A focus session is already running."},
      {"2024-03-10 10:05", Do::Resume, 0, "running", "There is no break to end."},
      {"2024-03-10 10:10", Do::Break, 7, "running", "A break is 5, 10 or 15 minutes."},
      {"2024-03-10 10:10", Do::Break, 5, "on a break", "ok"},
      {"2024-03-10 10:11", Do::Start, 25, "on a break", "A focus session is already running."},
      {"2024-03-10 10:12", Do::Tray, 0, "on a break", "Break 3 min"},
      {"2024-03-10 10:12", Do::Break, 10, "on a break", "ok"},  // the break's end moves, its start stays
      {"2024-03-10 10:12", Do::Tray, 0, "on a break", "Break 10 min"},
      {"2024-03-10 10:12", Do::Minutes, 0, "on a break", ""},    // hidden while on the break
      {"2024-03-10 10:20", Do::Resume, 0, "running", "ok"},      // started 10:10, ends 10:35
      {"2024-03-10 10:20", Do::Tray, 0, "running", "15 min"},
      {"2024-03-10 10:35", Do::Minutes, 0, "finished", "2024-03-10:25"},
      {"2024-03-10 10:40", Do::Stop, 0, "finished", "ok"},  // nothing runs: still fine
      {"2024-03-10 10:40", Do::Break, 5, "finished", "No focus session is running."},
      // Given up: a timed session stopped early earns nothing.
      {"2024-03-10 11:00", Do::Start, 25, "running", "ok"},
      {"2024-03-10 11:10", Do::Stop, 0, "given up", "ok"},
      {"2024-03-10 11:10", Do::Minutes, 0, "given up", "2024-03-10:25"},
      // Break reminders every half hour since the session last began or resumed.
      {"2024-03-10 12:00", Do::Start, 120, "running", "ok"},
      {"2024-03-10 12:10", Do::Reminders, 0, "running", "12:30 13:00 13:30"},
      {"2024-03-10 12:30", Do::Reminders, 0, "running", "13:00 13:30"},
      {"2024-03-10 13:10", Do::Break, 10, "on a break", "ok"},
      {"2024-03-10 13:10", Do::Reminders, 0, "on a break", ""},
      {"2024-03-10 13:20", Do::Resume, 0, "running", "ok"},  // ends 14:10
      {"2024-03-10 13:20", Do::Reminders, 0, "running", "13:50"},
      {"2024-03-10 13:30", Do::Stop, 0, "given up", "ok"},
      // Open-ended: under a minute is given up, a minute or more finishes.
      {"2024-03-10 14:00", Do::StartOpen, 0, "running", "ok"},
      {"2024-03-10 14:00:59", Do::Tray, 0, "running", "0 min"},
      {"2024-03-10 14:00:59", Do::Stop, 0, "given up", "ok"},
      {"2024-03-10 14:10", Do::StartOpen, 0, "running", "ok"},
      {"2024-03-10 14:11", Do::Stop, 0, "finished", "ok"},
      {"2024-03-10 14:11", Do::Minutes, 0, "finished", "2024-03-10:25 2024-03-10:1"},
      // An open-ended break: the row already holds the session as ended at
      // the break's start, yet it is not finished while the break lasts.
      {"2024-03-10 15:00", Do::StartOpen, 0, "running", "ok"},
      {"2024-03-10 15:30", Do::Break, 10, "on a break", "ok"},
      {"2024-03-10 15:35", Do::Minutes, 0, "on a break", "2024-03-10:25 2024-03-10:1"},
      {"2024-03-10 15:40", Do::Resume, 0, "running", "ok"},
      {"2024-03-10 15:45", Do::Tray, 0, "running", "35 min"},  // started moved to 15:10
      {"2024-03-10 15:45", Do::Stop, 0, "finished", "ok"},
      // A break across midnight: the session ends, and counts, on the next day.
      {"2024-03-10 23:50", Do::Start, 25, "running", "ok"},
      {"2024-03-10 23:55", Do::Break, 15, "on a break", "ok"},
      {"2024-03-11 00:08", Do::Resume, 0, "running", "ok"},  // started 00:03, ends 00:28
      {"2024-03-11 00:27", Do::Tray, 0, "running", "1 min"},
      {"2024-03-11 00:28", Do::Minutes, 0, "finished", "2024-03-10:25 2024-03-10:1 2024-03-10:35 2024-03-11:25"},
      // Stopped during a break: ended as of the break's start.
      {"2024-03-11 00:30", Do::StartOpen, 0, "running", "ok"},
      {"2024-03-11 00:45", Do::Break, 5, "on a break", "ok"},
      {"2024-03-11 00:47", Do::Stop, 0, "finished", "ok"},
      {"2024-03-11 00:47", Do::Tray, 0, "finished", "none"},
      {"2024-03-11 00:47", Do::Minutes, 0, "finished",
       "2024-03-10:25 2024-03-10:1 2024-03-10:35 2024-03-11:25 2024-03-11:15"},
  };
  // Counted from 1, to find the failing row of the table from the message.
  int row = 0;
  for (const Step& s : steps) {
    ++row;
    // The clock takes milliseconds, while at() and store::now() work in seconds.
    clock_.set(at(s.clock) * 1000);
    std::string result;
    auto answer = [&](const store::Result<store::WorldView>& r) { result = r ? "ok" : r.error().text(); };
    // Two layers: a failed read fails the test, while an empty optional is a valid answer meaning
    // no current session.
    auto current = [&]() {
      auto f = db().focus();
      EXPECT_TRUE(f);
      return f ? *f : std::nullopt;
    };
    switch (s.action) {
      case Do::Start: answer(db().start_focus("Write", s.arg)); break;
      case Do::StartOpen: answer(db().start_focus("Read", std::nullopt)); break;
      case Do::Stop: answer(db().stop_focus()); break;
      case Do::Break: answer(db().break_focus(s.arg)); break;
      case Do::Resume: answer(db().resume_focus()); break;
      case Do::Tray: {
        auto f = current();
        // Time left is rounded up and open-ended time rounded down: 24 minutes 30 seconds left
        // reads "25 min", 59 seconds elapsed reads "0 min".
        result = f ? live::tray(*f, store::now(), false) : "none";
        break;
      }
      case Do::Reminders: {
        auto f = current();
        // Times already reached are left out, and so is the session's end: from 12:00 to 14:00,
        // asked at 12:30, only 13:00 and 13:30 remain.
        for (std::int64_t t : live::break_times(*f, store::now(), 8)) result += (result.empty() ? "" : " ") + hhmm(t);
        break;
      }
      case Do::Minutes: {
        auto m = store::focus_minutes(db());
        EXPECT_TRUE(m);
        // The day comes from the session's end, which is why the one begun at 23:50 counts on the
        // next day.
        for (const auto& [end, minutes] : *m)
          result += (result.empty() ? "" : " ") + store::format_time(end).substr(0, 10) + ":" + std::to_string(minutes);
        break;
      }
    }
    // EXPECT lets the remaining rows run after a mismatch.
    EXPECT_EQ(state(), s.state) << "row " << row << " at " << s.clock;
    EXPECT_EQ(result, s.result) << "row " << row << " at " << s.clock;
  }
}

TEST_F(Focus, TheCurrentSession) {
  clock_.set(at("2024-03-10 10:00") * 1000);
  // The list marker, the checkbox and the surplus blanks must all go from the stored text.
  auto w = db().start_focus("  - [ ]  Plan   the week ", std::nullopt);
  ASSERT_TRUE(w) << w.error().text();
  ASSERT_TRUE(w->focus);
  const auto& f = *w->focus;
  EXPECT_EQ(f.text, "Plan the week");
  EXPECT_TRUE(f.open);
  // An open-ended session still has an end, 24 hours after its start, and cap begins at the same
  // moment.
  EXPECT_EQ(f.ends, at("2024-03-11 10:00"));
  EXPECT_EQ(f.cap, f.ends);
  EXPECT_EQ(f.grown, at("2024-03-10 10:25"));
  EXPECT_EQ(f.since, f.started);
  auto j = store::to_json(f);
  // Compares the whole string, so the order of the keys and the nulls for a session without a
  // break matter too.
  EXPECT_EQ(j.dump(), "{\"id\":1,\"text\":\"Plan the week\",\"started\":" + std::to_string(f.started) +
                          ",\"ends\":" + std::to_string(f.ends) + ",\"open\":true,\"grown\":" +
                          std::to_string(f.grown) + ",\"cap\":" + std::to_string(f.cap) +
                          ",\"paused\":null,\"break_ends\":null,\"since\":" + std::to_string(f.since) + "}");
  // A session marked as over is never current, whatever the clock says.
  ASSERT_TRUE(db().db().run("UPDATE focus SET over = 1"));
  // The clock still stands at the start, a day before the end, so only the mark can hide the
  // session.
  auto none = db().focus();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(Focus, TextIsCutAtTwoHundredCharacters) {
  clock_.set(at("2024-03-10 10:00") * 1000);
  std::string long_text;
  // Each letter takes two bytes in UTF-8, which tells a cut by characters from one by bytes: 200
  // bytes would keep only 100 letters.
  for (int i = 0; i < 250; ++i) long_text += "ż";
  auto w = db().start_focus(long_text, 25);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->focus->text.size(), 400u);  // 200 two-byte letters
}

TEST_F(Focus, ResumingNeverPassesTheCap) {
  clock_.set(at("2024-03-10 10:00") * 1000);
  // The longest length allowed, so moving the end later for a break would run past the limit.
  ASSERT_TRUE(db().start_focus("Long", 1440));
  clock_.set(at("2024-03-10 10:10") * 1000);
  ASSERT_TRUE(db().break_focus(15));
  // The break ran out at 10:25; resuming 15 minutes late must still work.
  clock_.set(at("2024-03-10 10:40") * 1000);
  auto w = db().resume_focus();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->focus->ends, w->focus->cap);
  // Reminders count from here, so since is the moment of resuming, not the break's planned end.
  EXPECT_EQ(w->focus->since, at("2024-03-10 10:40"));
}

TEST_F(Focus, BreakReminders) {
  clock_.set(at("2024-03-10 09:00") * 1000);
  store::FocusSession s;
  // Titles count minutes from since: 09:30 gives 30 and 10:00 gives 60.
  s.since = at("2024-03-10 09:00");
  auto list = store::break_reminders(s, {at("2024-03-10 09:30"), at("2024-03-10 10:00")});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].title, "30 minutes of focus");
  EXPECT_EQ(list[1].title, "60 minutes of focus");
  for (const auto& r : list) {
    EXPECT_EQ(r.id, -41);
    EXPECT_EQ(r.kind, "reminder");
    EXPECT_EQ(r.text, "Maybe take a short break? Your stalk will wait.");
    EXPECT_EQ(r.date, "2024-03-10");
    EXPECT_TRUE(r.link.empty() && r.sound.empty() && !r.due && !r.shown);
  }
  // Titles follow the language in force at the call, so the same session now yields Polish.
  LangScope polish(l10n::Lang::Polish);
  EXPECT_EQ(store::break_reminders(s, {at("2024-03-10 09:30")})[0].title, "30 minut skupienia");
}

}  // namespace
