/*
 * Drives the commands for a day's tasks, pending edit, notices and place search as JSON text, and
 * checks the answers together with the stored data, window events and platform calls that the
 * fixture exposes. ok() parses the answer of an accepted call, while refused() also demands that
 * the snapshot stay the same. Time zone, clock and language are fixed, so dates, instants and
 * messages can be compared literally. Many tests build up state step by step, so a task's index
 * and text in a later call depend on the calls before it. The last test bypasses the table and
 * calls the binder directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "app/commands/binder.h"
#include "app/commands/families.h"
#include "app/commands/table.h"
#include "app/testing/commands.h"
#include "core/rules/routine.h"
#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/testing/support.h"

namespace {

using nlohmann::json;
using testing_support::ClockScope;
using testing_support::LangScope;
using testing_support::TzScope;

// Must stay the Warsaw calendar day of kNine, since the tests mix both: dates in requests come
// from here, instants are offsets from kNine.
constexpr const char* kToday = "2026-03-10";  // a Tuesday
// 2026-03-10 09:00 in Warsaw.
constexpr std::int64_t kNine = 1773129600;

// Fixture holding a command table whose answers are compared as JSON or as plain refusal messages.
// Arguments are passed as JSON text so that tests can also send missing keys, nulls and wrong
// types.
class DayCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The table has to know the day commands before a test makes its first call.
    app::register_day_commands(t.table);
    // The notice queue is not a member of the fixture, so whatever an earlier test left in it is
    // drained here. Otherwise it could show up among this test's window events.
    app::notices().take_all();
  }

  // Calls `cmd` with `args` (JSON text) from `window`.
  app::Answer call(const std::string& cmd, const std::string& args = "{}", const std::string& window = "main") {
    // `args` is spliced in unquoted and must itself be valid JSON. call("get_today") sends
    // {"cmd":"get_today","args":{},"window":"main"}.
    return t.call(R"({"cmd":")" + cmd + R"(","args":)" + args + R"(,"window":")" + window + "\"}");
  }
  // The answer's value; fails the test when the call was refused.
  json ok(const std::string& cmd, const std::string& args = "{}", const std::string& window = "main") {
    auto a = call(cmd, args, window);
    EXPECT_TRUE(a.ok) << cmd << " " << args << ": " << a.text;
    // Only an accepted answer is parsed, because a refusal is plain text and json::parse would
    // throw on it. After a refusal the caller goes on with a null value, the failure being already
    // recorded.
    return a.ok ? json::parse(a.text) : json();
  }
  // The refusal's message; fails the test when the call succeeded or
  // changed anything.
  std::string refused(const std::string& cmd, const std::string& args) {
    // Taken before the call and compared after it, so a command that writes part of its work and
    // then refuses fails the test.
    const std::string before = t.snapshot();
    auto a = call(cmd, args);
    EXPECT_FALSE(a.ok) << cmd << " " << args << ": " << a.text;
    EXPECT_EQ(t.snapshot(), before) << cmd << " " << args;
    return a.text;
  }
  json add(const std::string& text, const std::string& date = kToday) {
    // Built through json rather than by joining strings, so quotes or backslashes in `text` are
    // escaped.
    return ok("add", json{{"date", date}, {"text", text}}.dump());
  }
  // A task address (date, index, text) plus more keys, as JSON text.
  static std::string at(const std::string& text, std::size_t index, json more = json::object(),
                        const std::string& date = kToday) {
    // The address is written last, so a `date`, `index` or `text` key in `more` is overwritten.
    // Extra keys for a command need other names.
    more["date"] = date;
    more["index"] = index;
    more["text"] = text;
    return more.dump();
  }
  static std::vector<std::string> texts(const json& day) {
    std::vector<std::string> out;
    for (const auto& task : day["tasks"]) out.push_back(task["text"]);
    return out;
  }

  // Members are constructed in this order and destroyed in reverse, so zone, clock and language
  // are in place before `t` is built and outlast it. Keep `t` last.
  TzScope zone_{"Europe/Warsaw"};
  ClockScope clock_{kNine * 1000};
  LangScope lang_{l10n::Lang::English};
  app::testing::Commands t;
};

TEST_F(DayCommands, GetTodayAnswersTheDateAndHandsOutTodaysRoutines) {
  // The routine is saved with the clock one day back, on 2026-03-09, and the clock then moves to
  // the 10th. The first get_today therefore meets a day that began after the routine was saved.
  clock_.set((kNine - 86400) * 1000);
  auto rule = routine::Rule::parse(R"({"unit":"day","start":"2026-03-01"})");
  ASSERT_TRUE(rule.ok());
  ASSERT_TRUE(
      t.db.raw([&](store::Store& s) { return s.save_routine(std::nullopt, "Stretch", *rule, std::nullopt, 15); }));
  clock_.set(kNine * 1000);
  EXPECT_EQ(ok("get_today"), kToday);
  // get_today answers only the date, so the hand-out is checked by reading the day afterwards.
  EXPECT_EQ(texts(ok("day", R"({"date":"2026-03-10"})")), std::vector<std::string>{"Stretch"});
  // Once: a second call finds it handed out.
  EXPECT_EQ(ok("get_today"), kToday);
  // The whole body is compared: a second hand-out would add another Stretch line.
  EXPECT_EQ(ok("day", R"({"date":"2026-03-10"})")["body"], "- [ ] Stretch\n");
}

TEST_F(DayCommands, GetTodayStillAnswersWhenTheHandOutFails) {
  // Dropping the table makes the hand-out fail with a real database error, while the date can
  // still be answered.
  ASSERT_TRUE(t.db.raw([](store::Store& s) { return s.db().run("DROP TABLE routine_log"); }));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ok("get_today"), kToday);
  // rfind with position 0 matches only at the start, so this tests the prefix and leaves the
  // database's own wording open.
  EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("routines: Database error: ", 0), 0u);
}

TEST_F(DayCommands, NoticesGoOnlyToTheVisibleMainWindowInTheirOrder) {
  app::notices().push({"Your edit of yesterday could not be put back.", std::nullopt, std::nullopt});
  app::notices().push({"Changes made by other programs may not show up.", std::nullopt, std::nullopt});
  // Neither the popover's call nor a call while main is hidden may send or discard the notices.
  // They wait in the queue until main is visible and asks.
  EXPECT_EQ(ok("get_today", "{}", "popover"), kToday);
  t.shell.hide("main");
  EXPECT_EQ(ok("get_today"), kToday);
  EXPECT_TRUE(t.shell.events.empty());
  t.shell.show("main");
  EXPECT_EQ(ok("get_today"), kToday);
  EXPECT_EQ(t.shell.events,
            (std::vector<std::string>{
                R"({"event":"core-error","window":"main","payload":"Your edit of yesterday could not be put back."})",
                R"({"event":"core-error","window":"main","payload":"Changes made by other programs may not show up."})"}));
  // Delivery empties the queue, so the next get_today adds no event and the count stays at 2.
  EXPECT_EQ(app::notices().size(), 0u);
  ok("get_today");
  EXPECT_EQ(t.shell.events.size(), 2u);
}

TEST_F(DayCommands, ASleepWhileTimingIsShownOnlyWhenItStillMatters) {
  // Nothing timed: dropped.
  app::notices().push({"Write", kNine + 60, kNine + 1000});
  ok("get_today");
  EXPECT_TRUE(t.shell.events.empty());

  add("Write");
  auto started = t.db.raw([](store::Store& s) { return s.start_tracking(kToday, 0, "Write"); });
  ASSERT_TRUE(started.ok());
  // The clock stands at kNine when tracking starts, so this is the start of the running stretch.
  const std::int64_t since = kNine;
  struct Case {
    std::int64_t from, to;
    bool shown;
  };
  // A sleep is shown when it lasts at least 300 seconds and starts no earlier than the running
  // stretch. The first row lasts 299 seconds, the second starts one second early, and the third
  // sits exactly on both limits.
  const Case cases[] = {
      {since + 60, since + 60 + 299, false},  // too short
      {since - 1, since + 600, false},        // began before the running stretch
      {since, since + 300, true},
      {since + 100, since + 4000, true},
  };
  // All four are queued before one get_today, which also shows that a dropped notice does not hold
  // back those after it.
  for (const auto& c : cases) app::notices().push({"Write", c.from, c.to});
  ok("get_today");
  EXPECT_EQ(t.shell.events,
            (std::vector<std::string>{
                R"({"event":"slept","window":"main","payload":{"from":1773129600,"to":1773129900,"text":"Write"}})",
                R"({"event":"slept","window":"main","payload":{"from":1773129700,"to":1773133600,"text":"Write"}})"}));

  // Timing stopped since: dropped.
  t.shell.events.clear();
  ASSERT_TRUE(t.db.raw([](store::Store& s) { return s.stop_tracking(); }));
  // 890 seconds long and begun after the old start, so only the stopped timing can be the reason
  // for dropping it.
  app::notices().push({"Write", since + 10, since + 900});
  ok("get_today");
  EXPECT_TRUE(t.shell.events.empty());
}

TEST_F(DayCommands, DayAnswersTheViewOfADayNeverWritten) {
  // Compared as text rather than parsed, which also pins the order of the keys and the values of a
  // day without a row of its own: revision 0 and null for `touched`.
  EXPECT_EQ(call("day", R"({"date":"2026-03-11"})").text,
            R"({"date":"2026-03-11","body":"","rev":0,"base_rev":0,"touched":null,"html":"","tasks":[]})");
  // Month and day need two digits, so a date that a lenient parser would accept is refused.
  EXPECT_EQ(refused("day", R"({"date":"2026-3-11"})"), "\"2026-3-11\" is not a date. Use YYYY-MM-DD.");
}

TEST_F(DayCommands, SaveEmptiesThePendingEditOnlyWhenItSavedThatVeryText) {
  // The pending edit carries revision 7 and the save revision 0. Date and body agree, and that is
  // enough to empty it.
  t.draft.set({kToday, 7, "- [ ] A\n"});
  json day = ok("save", R"({"date":"2026-03-10","rev":0,"body":"- [ ] A\n"})");
  EXPECT_EQ(day["rev"], 1);
  EXPECT_EQ(t.draft.peek(), std::nullopt);  // its rev is not compared

  // Same date but another body: the user has typed on since the save was sent, so the newer text
  // has to survive.
  t.draft.set({kToday, 1, "- [ ] A\n- [ ] B\n"});
  ok("save", R"({"date":"2026-03-10","rev":1,"body":"- [ ] A\n- [ ] C\n"})");
  EXPECT_EQ(t.draft.peek()->body, "- [ ] A\n- [ ] B\n");
  // Same body but another date: the edit belongs to the 11th and must not be dropped by a save of
  // the 10th.
  t.draft.set({"2026-03-11", 0, "- [ ] A\n- [ ] C\n"});
  ok("save", R"({"date":"2026-03-10","rev":2,"body":"- [ ] A\n- [ ] C\n"})");
  EXPECT_EQ(t.draft.peek()->date, "2026-03-11");

  // A failed save keeps the pending edit.
  t.draft.set({kToday, 2, "x"});
  EXPECT_EQ(refused("save", R"({"date":"10.03.2026","rev":2,"body":"x"})"),
            "\"10.03.2026\" is not a date. Use YYYY-MM-DD.");
  EXPECT_TRUE(t.draft.peek().has_value());
}

TEST_F(DayCommands, SaveMergesAnEditMadeOnAnOlderRevision) {
  ok("save", R"({"date":"2026-03-10","rev":0,"body":"- [ ] A\n"})");
  ok("save", R"({"date":"2026-03-10","rev":1,"body":"- [ ] A\n- [ ] B\n"})");
  // The day is at revision 2 by now, but this save names revision 1 and its body lacks B. Taking
  // the body as it stands would delete B, so the two versions are merged.
  json day = ok("save", R"({"date":"2026-03-10","rev":1,"body":"- [x] A\n"})");
  // Both sides kept: the tick made on revision 1 and the task added since.
  EXPECT_NE(day["body"].get<std::string>().find("- [x] A\n"), std::string::npos) << day["body"];
  EXPECT_NE(day["body"].get<std::string>().find("- [ ] B\n"), std::string::npos) << day["body"];
  // A merged answer differs in these two numbers, which lets a caller see that the body is more
  // than the text it sent.
  EXPECT_NE(day["base_rev"], day["rev"]);
}

TEST_F(DayCommands, SaveDraftSavesAndEmptiesThePendingEditOrKeepsItOnFailure) {
  const std::string empty = t.snapshot();
  // With no pending edit the command succeeds and answers null, and the snapshot shows that it
  // wrote nothing.
  EXPECT_EQ(call("save_draft").text, "null");
  EXPECT_EQ(t.snapshot(), empty);

  t.draft.set({kToday, 0, "- [ ] Typed\n"});
  EXPECT_EQ(call("save_draft").text, "null");
  EXPECT_EQ(t.draft.peek(), std::nullopt);
  EXPECT_EQ(ok("day", R"({"date":"2026-03-10"})")["body"], "- [ ] Typed\n");

  // The form is right but February has no 30th, so the save is refused. The edit must then still
  // be pending, or the typed text would be gone.
  t.draft.set({"2026-02-30", 0, "- [ ] Lost?\n"});
  EXPECT_EQ(refused("save_draft", "{}"), "\"2026-02-30\" is not a date. Use YYYY-MM-DD.");
  EXPECT_EQ(t.draft.peek()->body, "- [ ] Lost?\n");
}

TEST_F(DayCommands, AddingTasksInEachWay) {
  json day = add("Call Ann");
  EXPECT_EQ(texts(day), std::vector<std::string>{"Call Ann"});
  // Text of blanks alone counts as no text.
  EXPECT_EQ(refused("add", R"({"date":"2026-03-10","text":"   "})"), "Write what needs doing first.");

  // A planned time only with both halves.
  day = ok("add_task", R"({"date":"2026-03-10","text":"Swim","start":540,"note":"","link":""})");
  EXPECT_TRUE(day["tasks"][1]["start"].is_null());
  day = ok("add_task", R"({"date":"2026-03-10","text":"Run","minutes":30,"start":null,"note":"","link":""})");
  EXPECT_TRUE(day["tasks"][2]["minutes"].is_null());
  // Start counts minutes from midnight, so 600 is 10:00, while `remind` is an instant in seconds:
  // kNine + 7200, or 11:00 in Warsaw.
  day = ok("add_task", R"({"date":"2026-03-10","text":"Read","start":600,"minutes":45,"remind":1773136800,)"
                       R"("note":"Chapter 3","link":"example.com/book"})");
  const json& read = day["tasks"][3];
  EXPECT_EQ(read["start"], 600);
  EXPECT_EQ(read["minutes"], 45);
  EXPECT_EQ(read["remind_at"], 1773136800);
  EXPECT_EQ(read["note"], "Chapter 3");
  EXPECT_EQ(read["link"], "https://example.com/book");
  // This instant lies 36 hours before the fixed clock, so the reminder is refused and the task is
  // not added either.
  EXPECT_EQ(refused("add_task", R"({"date":"2026-03-10","text":"Late","remind":1773000000,"note":"","link":""})"),
            "That time has already passed. Choose a later one.");
  // `note` may be empty but its key may not be left out.
  EXPECT_FALSE(call("add_task", R"({"date":"2026-03-10","text":"No note","link":""})").ok);

  day = ok("add_at", R"({"date":"2026-03-10","text":"Lunch","start":720,"minutes":60})");
  // Index 4 follows Call Ann, Swim, Run and Read; the refused calls in between added nothing.
  EXPECT_EQ(day["tasks"][4]["start"], 720);
  // 1430 + 30 = 1460 runs past the 1440 minutes of a day, so the plan would end after midnight.
  EXPECT_EQ(refused("add_at", R"({"date":"2026-03-10","text":"Nap","start":1430,"minutes":30})"),
            "A planned time must start and end on the same day and last at least 5 minutes.");
}

TEST_F(DayCommands, QuickEntryReadsDayAndTimeUnlessTakenLiterally) {
  // With `literal` set, the words for day and time stay in the text and the task lands on `date`.
  json day = ok("add_quick", R"({"date":"2026-03-10","text":"Call Ann tomorrow at 15:00","literal":true,)"
                             R"("note":"","link":""})");
  EXPECT_EQ(day["date"], kToday);
  EXPECT_EQ(texts(day), std::vector<std::string>{"Call Ann tomorrow at 15:00"});
  // Read as quick entry, "tomorrow" moves the task to the 11th, 15:00 becomes 15 * 60 = 900, and
  // both are cut from the text. The answer is the view of the day the task went to, not of the
  // `date` sent.
  day = ok("add_quick", R"({"date":"2026-03-10","text":"Call Ann tomorrow at 15:00","literal":false,)"
                        R"("note":"Ask about May","link":""})");
  EXPECT_EQ(day["date"], "2026-03-11");
  EXPECT_EQ(day["tasks"][0]["text"], "Call Ann");
  EXPECT_EQ(day["tasks"][0]["start"], 900);
  EXPECT_EQ(day["tasks"][0]["note"], "Ask about May");

  const std::string before = t.snapshot();
  json parse = ok("parse_quick", R"({"text":"Call Ann tomorrow at 15:00 #work"})");
  // The label is listed separately yet stays in the text, unlike the day and time, which are taken
  // out.
  EXPECT_EQ(parse["text"], "Call Ann #work");
  EXPECT_EQ(parse["day"], "2026-03-11");
  EXPECT_EQ(parse["time"], 900);
  EXPECT_EQ(parse["labels"], json::array({"work"}));
  // parse_quick only reads the text, so the store must look the same afterwards.
  EXPECT_EQ(t.snapshot(), before);
}

TEST_F(DayCommands, ADateAndTimeOfDayAreTheCoresInstant) {
  EXPECT_EQ(ok("resolve_time", R"({"date":"2026-03-10","time":"09:30"})"), *store::resolve_time("09:30", "2026-03-10"));
  // A time that carries its own day overrides `date`: the result is 07:00 on the 11th although
  // `date` names the 10th.
  EXPECT_EQ(ok("resolve_time", R"({"date":"2026-03-10","time":"2026-03-11 07:00"})"),
            *store::resolve_time("2026-03-11 07:00", ""));
  EXPECT_EQ(refused("resolve_time", R"({"date":"2026-03-10","time":"9.30"})"),
            "\"9.30\" is not a time. Use HH:MM or YYYY-MM-DD HH:MM.");
  EXPECT_EQ(refused("resolve_time", R"({"date":"2026-13-10","time":"09:30"})"),
            "\"2026-13-10\" is not a date. Use YYYY-MM-DD.");
}

TEST_F(DayCommands, ChangingOneTask) {
  add("Call Ann");
  add("Buy milk");
  // A null label keeps the name and changes the note alone. The next edit leaves out `note`, and
  // the note stays.
  json day = ok("edit_task", at("Call Ann", 0, {{"label", nullptr}, {"note", "Ask about May"}}));
  EXPECT_EQ(day["tasks"][0]["text"], "Call Ann");
  EXPECT_EQ(day["tasks"][0]["note"], "Ask about May");
  day = ok("edit_task", at("Call Ann", 0, {{"label", "Call Ann and Ben"}}));
  EXPECT_EQ(day["tasks"][0]["text"], "Call Ann and Ben");
  EXPECT_EQ(day["tasks"][0]["note"], "Ask about May");
  // `touched` is the index of the task just changed, here 0; the tag call further down gives 1.
  EXPECT_EQ(day["touched"], 0);
  // The label is only a checkbox marker, which leaves no name once it is taken off.
  EXPECT_EQ(refused("edit_task", at("Call Ann and Ben", 0, {{"label", "- [ ] "}})),
            "A task needs a name. To get rid of it, remove it.");

  day = ok("set_done", at("Buy milk", 1, {{"done", true}}));
  EXPECT_EQ(day["tasks"][1]["done"], true);
  day = ok("tag", at("Buy milk", 1, {{"label", "home"}, {"on", true}}));
  EXPECT_EQ(day["tasks"][1]["labels"], json::array({"home"}));
  EXPECT_EQ(day["touched"], 1);
  day = ok("mute", at("Call Ann and Ben", 0, {{"muted", true}}));
  EXPECT_EQ(day["tasks"][0]["muted"], true);
  day = ok("set_reminder", at("Call Ann and Ben", 0, {{"at", kNine + 3600}}));
  EXPECT_EQ(day["tasks"][0]["remind_at"], kNine + 3600);
  EXPECT_EQ(day["tasks"][0]["muted"], false);  // a new reminder unmutes
  // Leaving out `at` clears the reminder.
  day = ok("set_reminder", at("Call Ann and Ben", 0));
  EXPECT_TRUE(day["tasks"][0]["remind_at"].is_null());
  EXPECT_EQ(refused("set_reminder", at("Call Ann and Ben", 0, {{"at", kNine - 60}})),
            "That time has already passed. Choose a later one.");

  // A task the page saw with another text is not found, and nothing changes.
  EXPECT_EQ(refused("set_done", at("Call Ann", 0, {{"done", true}})),
            "No task \"Call Ann\" on that day. It may have been edited or moved.");
}

TEST_F(DayCommands, TwoTasksWithTheSameTextAreToldApartByTheNearestIndex) {
  for (const char* text : {"Water", "A", "B", "C", "Water"}) add(text);
  json day = ok("set_done", at("Water", 4, {{"done", true}}));
  EXPECT_EQ(day["body"], "- [ ] Water\n- [ ] A\n- [ ] B\n- [ ] C\n- [x] Water\n");
  // Index 1 now holds A, so the text decides first and then the distance: Water at 0 is one step
  // away, Water at 4 is three. The first one is ticked, and the loop finds both done.
  day = ok("set_done", at("Water", 1, {{"done", true}}));
  for (const auto& task : day["tasks"]) EXPECT_EQ(task["done"], task["text"] == "Water") << task["text"];
}

TEST_F(DayCommands, RemovingRestoringAndMovingTasks) {
  add("Call Ann");
  add("Buy milk");
  // The answer is the id of the removed task as JSON, so its text can be pasted straight into the
  // restore_task arguments.
  auto removed = call("remove_task", at("Call Ann", 0));
  ASSERT_TRUE(removed.ok) << removed.text;
  EXPECT_EQ(texts(ok("day", R"({"date":"2026-03-10"})")), std::vector<std::string>{"Buy milk"});
  json day = ok("restore_task", R"({"id":)" + removed.text + "}");
  auto back = texts(day);
  // Sorted because the place where a restored task reappears is not part of this check.
  std::sort(back.begin(), back.end());
  EXPECT_EQ(back, (std::vector<std::string>{"Buy milk", "Call Ann"}));
  EXPECT_EQ(refused("restore_task", R"({"id":)" + removed.text + "}"), "That task is already back.");

  // at() adds a `date` key besides `from`; both name today.
  EXPECT_EQ(call("carry", at("Buy milk", 1, {{"to", "2026-03-12"}, {"from", kToday}})).text, "null");
  EXPECT_EQ(texts(ok("day", R"({"date":"2026-03-12"})")), std::vector<std::string>{"Buy milk"});

  // schedule: the view of `to`; a plan only with both halves, else none.
  json moved = ok("schedule", R"({"from":"2026-03-12","index":0,"text":"Buy milk","to":"2026-03-13",)"
                              R"("start":600,"minutes":30})");
  EXPECT_EQ(moved["date"], "2026-03-13");
  EXPECT_EQ(moved["tasks"][0]["start"], 600);
  // With `from` equal to `to` the task stays on its day and only its plan changes. The null start
  // drops the minutes as well, though 30 was sent.
  moved = ok("schedule", R"({"from":"2026-03-13","index":0,"text":"Buy milk","to":"2026-03-13","start":null,)"
                         R"("minutes":30})");
  EXPECT_TRUE(moved["tasks"][0]["start"].is_null());
  EXPECT_TRUE(moved["tasks"][0]["minutes"].is_null());
  EXPECT_EQ(refused("schedule", R"({"from":"2026-03-13","index":0,"text":"Buy milk","to":"2026-03-13",)"
                                R"("start":600,"minutes":4})"),
            "A planned time must start and end on the same day and last at least 5 minutes.");
}

TEST_F(DayCommands, SetPlaceTakesPastedTextFirstAndLeavesTheJudgingToTheStore) {
  add("Coffee");
  // Both `input` and `place` are given, and the pasted link wins.
  json both = ok("set_place", at("Coffee", 0, {{"input", "https://maps.google.com/?q=52.2,21.0"},
                                               {"place", {{"name", "Ignored"}}}}));
  EXPECT_EQ(both["tasks"][0]["place"]["url"], "https://maps.google.com/?q=52.2,21.0");
  EXPECT_EQ(both["touched"], 0);
  // The name is trimmed, and the fields not sent come back as empty strings.
  json named = ok("set_place", at("Coffee", 0, {{"place", {{"name", " Cafe Nero "}, {"lat", 52}, {"lon", 21}}}}));
  EXPECT_EQ(named["tasks"][0]["place"], json::parse(R"({"name":"Cafe Nero","address":"","lat":52,"lon":21,"url":""})"));
  EXPECT_EQ(named["tasks"][0]["maps"].size(), 2u);
  // An explicit null removes the place, and its map links go with it.
  json cleared = ok("set_place", at("Coffee", 0, {{"place", nullptr}}));
  EXPECT_TRUE(cleared["tasks"][0]["place"].is_null());
  EXPECT_EQ(cleared["tasks"][0]["maps"], json::array());

  EXPECT_EQ(refused("set_place", at("Coffee", 0, {{"input", "https://example.com/not-a-map"}})),
            "That link isn't a map. Paste a Google Maps or Apple Maps link, or an address.");
  EXPECT_EQ(refused("set_place", at("Coffee", 0, {{"place", {{"name", "X"}, {"url", "javascript:alert(1)"}}}})),
            "That link isn't a map. Paste a Google Maps or Apple Maps link, or an address.");
  // An empty array is read as a place with nothing filled in, so the refusal is about the missing
  // content, not the JSON type.
  EXPECT_EQ(refused("set_place", at("Coffee", 0, {{"place", json::array()}})),
            "Search for a place, or paste a map link or an address.");
  // Latitude ends at 90 degrees, so 91 is off the map.
  EXPECT_EQ(refused("set_place", at("Coffee", 0, {{"place", {{"name", "Pole"}, {"lat", 91}, {"lon", 0}}}})),
            "Those coordinates aren't on the map.");
  // A bare string is not a form of a place; typed text goes into `input`.
  EXPECT_FALSE(call("set_place", at("Coffee", 0, {{"place", "Main St 1"}})).ok);
}

TEST_F(DayCommands, PlaceSearchAsksOnlyForAQueryOfOneTo300Bytes) {
  t.platform.places = R"([{"name":"Cafe","address":"Main St 1","lat":52.1,"lon":21.1,"url":""}])";
  // Trimming covers the ideographic space U+3000 too, which leaves an empty query.
  EXPECT_EQ(call("search_places", R"({"query":" \t\u3000 "})").text, "[]");
  // Still 301 bytes after trimming, one over the limit. Both calls answer an empty list without
  // reaching the platform, as the empty call log shows.
  EXPECT_EQ(call("search_places", json{{"query", " " + std::string(301, 'a') + " "}}.dump()).text, "[]");
  EXPECT_TRUE(t.platform.calls.empty());
  EXPECT_EQ(call("search_places", json{{"query", std::string(300, 'a')}}.dump()).text,
            R"([{"name":"Cafe","address":"Main St 1","lat":52.1,"lon":21.1,"url":""}])");
  EXPECT_EQ(call("search_places", R"({"query":"  cafe\n"})").text,
            R"([{"name":"Cafe","address":"Main St 1","lat":52.1,"lon":21.1,"url":""}])");
  // The platform gets the trimmed query, so the blanks and the newline around cafe are gone.
  EXPECT_EQ(t.platform.calls, (std::vector<std::string>{"search_places " + std::string(300, 'a'), "search_places cafe"}));
  // The reported position counts bytes from 0: c is 0, a is 1, the NUL is 2.
  EXPECT_EQ(call("search_places", R"({"query":"ca\u0000fe"})").text,
            "A place search can't contain a NUL character (byte 2).");
  // When the platform has no answer at all, the result is an empty list rather than a refusal.
  t.platform.places.reset();
  EXPECT_EQ(call("search_places", R"({"query":"cafe"})").text, "[]");
}

TEST_F(DayCommands, PlaceSearchLeavesOutPlacesThePagesMustNotGet) {
  // The raw string needs the delimiter P because the link in it contains a parenthesis followed by
  // a quote, which would end a plain one.
  t.platform.places = R"P([
    {"name":"  Good \u0007 Cafe ","lat":52,"lon":21,"url":"https://maps.apple.com/?q=Cafe","kind":"poi"},
    {"name":"Trap","url":"javascript:alert(1)"},
    {"name":"Far","lat":95,"lon":0},
    {"name":"","address":""},
    ["Tuple","Main St 2"]
  ])P";
  // Trap, Far and the entry without name and address are left out one by one, without failing the
  // search. In the first name the control character becomes a space between the two already there,
  // hence three. The unknown `kind` key is ignored, and an array is read by position.
  EXPECT_EQ(call("search_places", R"({"query":"cafe"})").text,
            R"([{"name":"Good   Cafe","address":"","lat":52,"lon":21,"url":"https://maps.apple.com/?q=Cafe"},)"
            R"({"name":"Tuple","address":"Main St 2","lat":null,"lon":null,"url":""}])");
}

TEST_F(DayCommands, APlaceSearchAnswerThatIsNoListOfPlacesFails) {
  struct Case {
    const char* answer;
    const char* message;
  };
  // The wording of each failure is pinned. json::parse by itself accepts a repeated key, so the
  // duplicate has to be noticed while reading. The last answer is 16 characters long, so its
  // missing bracket is reported at column 17.
  const Case cases[] = {
      {R"({"name":"Cafe"})", "invalid type: map, expected a sequence"},
      {R"([{"name":"Cafe","name":"Bar"}])", "duplicate field `name`"},
      {R"([{"name":7}])", "invalid type: integer `7`, expected a string"},
      {R"([{"name":"Cafe"})", "parse error at line 1, column 17: syntax error while parsing array - unexpected end of "
                              "input; expected ']'"},
  };
  for (const auto& c : cases) {
    t.platform.places = c.answer;
    EXPECT_EQ(call("search_places", R"({"query":"cafe"})").text, c.message) << c.answer;
  }
  // Bytes that are not UTF-8 are read as U+FFFD.
  t.platform.places = "[{\"name\":\"Caf\xe9\"}]";
  EXPECT_EQ(call("search_places", R"({"query":"cafe"})").text,
            "[{\"name\":\"Caf\xEF\xBF\xBD\",\"address\":\"\",\"lat\":null,\"lon\":null,\"url\":\"\"}]");
}

// The day family installs the readers of places and rules, so the binder
// takes their every JSON form and refuses with the readers' words.
TEST_F(DayCommands, TheBinderReadsRulesAndPlacesInEveryForm) {
  const app::Spec* preview = app::find_spec("preview_routine");
  ASSERT_NE(preview, nullptr);
  auto rule_of = [&](const char* text) {
    // CallArgs takes a pointer, so the parsed JSON is a named local that lives through the bind.
    const json args = json::parse(text);
    auto bound = app::bind(*preview, app::CallArgs{&args, {}});
    return bound ? routine::format_date(bound->rule("rule").start) + " " +
                       std::string(routine::unit_name(bound->rule("rule").unit))
                 : bound.error();
  };
  EXPECT_EQ(rule_of(R"({"rule":{"unit":"week","start":"2026-03-09"}})"), "2026-03-09 week");
  // A unit may be a plain string or an object with the unit as its one key and null as the value.
  EXPECT_EQ(rule_of(R"({"rule":{"unit":{"month":null},"start":"2026-03-09"}})"), "2026-03-09 month");
  EXPECT_EQ(rule_of(R"({"rule":["year",1,[],[],[],[],"2026-03-09"]})"), "2026-03-09 year");
  // The array form has seven items with the start date last. With six the rule is refused by its
  // length instead of getting a default start.
  EXPECT_NE(rule_of(R"({"rule":["year",1,[],[],[],[]]})").find("invalid length 6"), std::string::npos);
  // Unit names are case-sensitive.
  EXPECT_NE(rule_of(R"({"rule":{"unit":"Week","start":"2026-03-09"}})").find("unknown variant \"Week\""),
            std::string::npos);

  const app::Spec* set_place = app::find_spec("set_place");
  ASSERT_NE(set_place, nullptr);
  const json args = json::parse(R"({"date":"2026-03-10","index":0,"text":"x","place":["Cafe","Main St 1",52,21]})");
  auto bound = app::bind(*set_place, app::CallArgs{&args, {}});
  ASSERT_TRUE(bound) << bound.error();
  // Unlike a rule, a place given as an array may stop early: the fifth item, the link, is absent
  // and reads as empty.
  EXPECT_EQ(bound->opt_place("place"), (place::Place{"Cafe", "Main St 1", 52.0, 21.0, ""}));
}

}  // namespace
