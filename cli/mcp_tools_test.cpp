// The MCP tools on a real database: each one's success with the text its
// subcommand prints, and its failures with the sentence the assistant
// reads. The calls run in order on one database, as an assistant's would.
#include <functional>
#include <regex>

#include <gtest/gtest.h>

#include "cli/mcp.h"
#include "cli/print.h"
#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

using json = nlohmann::json;
using namespace testing_support;

// 2024-03-01 10:00:00 UTC, a Friday.
constexpr std::int64_t kMorning = 1709287200000;

// Tests share no state: GoogleTest builds a new fixture for each one, so each starts with its own
// folder and database. Within a test the calls do build on one another, and a step moved or
// removed can break those after it.
class McpTools : public ::testing::Test {
 protected:
  McpTools() : db_env_("CORVANE_DB", (dir_ / "corvane.sqlite").string()), tz_("UTC"), clock_(kMorning) {}

  // `text` holds the tool's output when `failed` is false and the error's sentence when it is
  // true.
  struct Answer {
    bool failed;
    std::string text;
  };

  // Goes straight to `cli::call_tool`, with no JSON-RPC around it. No store is handed over: the
  // tool finds the database through CORVANE_DB, which is why the fixture sets that variable.
  Answer call(std::string_view name, const json& args = json::object()) {
    auto out = cli::call_tool(name, args);
    if (!out) return {true, out.error().text()};
    return {false, *out};
  }
  // Uses EXPECT because GoogleTest's ASSERT macros need a function that returns void. After an
  // unexpected failure the error's sentence is still returned, so the caller's own comparison
  // usually fails too and shows it.
  std::string ok(std::string_view name, const json& args = json::object()) {
    Answer a = call(name, args);
    EXPECT_FALSE(a.failed) << name << " " << args.dump() << ": " << a.text;
    return a.text;
  }
  // The arguments have no default here. A bare `{}` passed for them makes a null json, not an
  // empty object; tests that need an empty object write `json::object()`.
  std::string fails(std::string_view name, const json& args) {
    Answer a = call(name, args);
    EXPECT_TRUE(a.failed) << name << " " << args.dump() << ": " << a.text;
    return a.text;
  }
  // A second handle on the file the tools use, so a test can read what was really stored instead
  // of relying on a tool's reply.
  store::Store open() {
    auto s = open_quiet(dir_ / "corvane.sqlite");
    EXPECT_TRUE(s.ok());
    return std::move(s).value();
  }
  // Builds the expected text with the printer itself, so comparisons survive a change of layout.
  // It takes a written-out date and opens the store anew, which shows the day as it is after the
  // latest call.
  std::string printed_day(const std::string& date) {
    store::Store s = open();
    auto day = s.day(date);
    EXPECT_TRUE(day.ok());
    return cli::print_day(*day);
  }

  // Must stay the first member: members are initialised in the order of declaration, and `db_env_`
  // is built from this path. It is also destroyed last, after the scopes below it.
  TempDir dir_;
  EnvScope db_env_;
  TzScope tz_;
  ClockScope clock_;
};

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST_F(McpTools, AddingTasksInBothForms) {
  // `{}` is null here, so this covers a call with no arguments at all.
  EXPECT_EQ(fails("add_tasks", {}), R"("tasks" must be a list of strings.)");
  EXPECT_EQ(fails("add_tasks", {{"tasks", "Milk"}}), R"("tasks" must be a list of strings.)");
  // One element that is not a string refuses the list as a whole; "Milk" is not added on its own.
  EXPECT_EQ(fails("add_tasks", {{"tasks", {"Milk", 3}}}), R"("tasks" must be a list of strings.)");
  EXPECT_EQ(fails("add_tasks", {{"text", "Buy milk"}, {"time", "09:00"}}),
            R"("text" says its own day and time: leave out tasks, time, minutes and remind_at.)");
  EXPECT_EQ(fails("add_tasks", {{"tasks", {"Plan"}}, {"minutes", 45}}), R"("minutes" needs "time".)");
  // The capital matters: `move_task` accepts "today" in lower case for its days further down.
  EXPECT_EQ(fails("add_tasks", {{"tasks", {"Plan"}}, {"date", "Today"}}), R"("Today" is not a date. Use YYYY-MM-DD.)");
  EXPECT_EQ(fails("add_tasks", {{"tasks", {"Plan"}}, {"time", "9 o'clock"}}), R"("9 o'clock" is not a time. Use HH:MM.)");

  // No `minutes` are sent, so the 30 min expected below is the default length that comes with a
  // time.
  std::string added = ok("add_tasks", {{"tasks", {"Write report #work", "Call Anna"}}, {"time", "09:00"}});
  EXPECT_EQ(added, printed_day("2024-03-01"));
  EXPECT_TRUE(has(added, "[ ] Write report #work  (at 09:00 for 30 min")) << added;
  // A null `tasks` counts as left out; otherwise it would clash with `text`, as the sentence above
  // says. The day comes from the words: "tomorrow" on 2024-03-01 gives 2024-03-02.
  std::string quick = ok("add_tasks", {{"text", "Buy milk tomorrow"}, {"tasks", nullptr}});
  EXPECT_TRUE(has(quick, "2024-03-02\n")) << quick;
  EXPECT_TRUE(has(quick, "Buy milk")) << quick;
  // Members no tool reads are ignored.
  EXPECT_TRUE(has(ok("add_tasks", {{"tasks", {"Stretch"}}, {"colour", "red"}}), "Stretch"));
}

TEST_F(McpTools, TasksOfADayByTheirText) {
  ok("add_tasks", {{"tasks", {"Write report #work", "Call Anna"}}});
  const std::string not_there = R"(No task "Nobody" on that day. It may have been edited or moved.)";

  EXPECT_TRUE(has(ok("schedule_task", {{"text", "Call Anna"}, {"time", "11:00"}, {"minutes", 15}}),
                  "Call Anna  (at 11:00 for 15 min"));
  EXPECT_EQ(fails("schedule_task", {{"text", "Nobody"}}), not_there);
  EXPECT_EQ(fails("schedule_task", {{"date", 1}, {"text", "Call Anna"}}), R"("date" must be a string.)");

  EXPECT_TRUE(has(ok("edit_task", {{"text", "Call Anna"}, {"description", "Ask about the trip"}}),
                  "     | Ask about the trip\n"));
  EXPECT_EQ(fails("edit_task", {{"text", 5}}), R"("text" must be a string.)");
  EXPECT_EQ(fails("edit_task", json::object()), R"("text" is required.)");

  // Without `muted` the tool mutes; only an explicit false takes it back. `set_task_done` treats
  // `done` the same way below.
  EXPECT_TRUE(has(ok("mute_task", {{"text", "Call Anna"}}), "muted"));
  EXPECT_EQ(fails("mute_task", {{"text", "Call Anna"}, {"muted", "yes"}}), R"("muted" must be true or false.)");
  EXPECT_FALSE(has(ok("mute_task", {{"text", "Call Anna"}, {"muted", false}}), "muted"));

  EXPECT_TRUE(has(ok("set_reminder", {{"text", "Write report #work"}, {"at", "15:00"}}), "reminder 2024-03-01 15:00"));
  // Only a non-empty sentence is asked for, so its wording may change without breaking this test.
  EXPECT_TRUE(fails("set_reminder", {{"text", "Write report #work"}, {"at", "3pm"}}).size() > 0);
  // Leaving out `at` removes the reminder set two calls earlier.
  EXPECT_FALSE(has(ok("set_reminder", {{"text", "Write report #work"}}), "reminder"));

  // The label becomes part of the task's text, and the text is what finds a task. From here on the
  // calls must say "Call Anna #home".
  EXPECT_TRUE(has(ok("tag", {{"text", "Call Anna"}, {"label", "home"}}), "Call Anna #home"));
  EXPECT_EQ(fails("tag", {{"text", "Call Anna #home"}}), R"("label" is required.)");
  // The task does not exist either, so this also fixes the order: the type of `on` is checked
  // before the task is looked up.
  EXPECT_EQ(fails("tag", {{"text", "Nobody"}, {"label", "x"}, {"on", "no"}}), R"("on" must be true or false.)");

  EXPECT_EQ(fails("set_task_done", {{"text", "Call Anna #home"}, {"done", "no"}}), R"("done" must be true or false.)");
  EXPECT_TRUE(has(ok("set_task_done", {{"text", "Call Anna #home"}}), "[x] Call Anna #home"));
  EXPECT_TRUE(has(ok("set_task_done", {{"text", "Call Anna #home"}, {"done", false}}), "[ ] Call Anna #home"));

  // `from` has no default here, while the tools above take today when no date is given.
  EXPECT_EQ(fails("move_task", {{"text", "Call Anna #home"}}), R"("from" is required.)");
  // Taken before the failing move, to show that a move which finds no task leaves the day as it
  // was.
  std::string before = printed_day("2024-03-01");
  EXPECT_EQ(fails("move_task", {{"text", "Nobody"}, {"from", "today"}, {"to", "tomorrow"}}), not_there);
  EXPECT_EQ(printed_day("2024-03-01"), before);
  // The answer is the day the task went to, not the one it left, so the old day is read
  // separately.
  std::string moved = ok("move_task", {{"text", "Call Anna #home"}, {"from", "today"}, {"to", "tomorrow"}});
  EXPECT_EQ(moved, printed_day("2024-03-02"));
  EXPECT_FALSE(has(printed_day("2024-03-01"), "Call Anna"));
}

// A task sent with a control character in its text is stored as it reads
// back, so the same text finds it again and no raw NUL reaches the page.
TEST_F(McpTools, ControlCharactersInATaskText) {
  using namespace std::string_literals;
  // The `s` suffix keeps all three characters. Built from a plain literal, the string would end at
  // the NUL and hold just "A".
  const std::string typed = "A\0B"s;
  EXPECT_TRUE(has(ok("add_tasks", {{"tasks", {typed, "Esc\x1b]0;title\x07"}}}), "A\uFFFDB"));
  // Looks the task up by the raw text, which matches only if the lookup replaces control
  // characters just as storing did.
  EXPECT_TRUE(has(ok("set_task_done", {{"text", typed}}), "[x] A\uFFFDB"));
  // Looks up by the text as it reads back, so replacing must leave U+FFFD itself alone. The new
  // text goes through the same replacement.
  EXPECT_TRUE(has(ok("edit_task", {{"text", "Esc\uFFFD]0;title\uFFFD"}, {"new_text", "Was\x1b"}}), "Was\uFFFD"));
  // Reads the stored body directly, since a tool's answer could look right merely because printing
  // replaced the characters.
  store::Store s = open();
  auto day = s.day("2024-03-01");
  ASSERT_TRUE(day.ok());
  EXPECT_TRUE(has(day->body, "[x] A\uFFFDB\n")) << day->body;
  EXPECT_TRUE(has(day->body, "[ ] Was\uFFFD\n")) << day->body;
  // Searches for a char on purpose: `has` would turn the literal "\0" into an empty view, which is
  // found in any text.
  EXPECT_EQ(day->body.find('\0'), std::string::npos);
  EXPECT_EQ(day->body.find('\x1b'), std::string::npos);
}

TEST_F(McpTools, ListsAndLabels) {
  ok("add_tasks", {{"tasks", {"Write report #work", "Call Anna"}}});
  EXPECT_EQ(ok("list_day"), printed_day("2024-03-01"));
  // The filter works on the labels in the task's text, so "Call Anna", which has none, must drop
  // out.
  std::string work = ok("list_day", {{"labels", {"work"}}});
  EXPECT_TRUE(has(work, "Write report")) << work;
  EXPECT_FALSE(has(work, "Call Anna")) << work;
  EXPECT_EQ(fails("list_day", {{"labels", "work"}}), R"("labels" must be a list of strings.)");

  EXPECT_TRUE(has(ok("list_unfinished"), "  [ ] Call Anna\n"));
  EXPECT_EQ(fails("list_unfinished", {{"to", 1}}), R"("to" must be a string.)");

  EXPECT_TRUE(has(ok("list_labels"), "#work"));
  EXPECT_TRUE(has(ok("set_label", {{"name", "work"}, {"color", "blue"}}), "blue"));
  EXPECT_EQ(fails("set_label", {{"name", "work"}}), R"("color" is required.)");

  EXPECT_TRUE(has(ok("get_progress"), "Level "));
  EXPECT_EQ(fails("get_progress", {{"from", "x"}}), R"("x" is not a date. Use YYYY-MM-DD.)");

  EXPECT_TRUE(has(ok("get_tracked_time"), "Total       "));
  EXPECT_EQ(fails("get_tracked_time", {{"from", 2}}), R"("from" must be a string.)");

  EXPECT_EQ(ok("list_removed"), "Nothing was removed.");
  EXPECT_EQ(fails("list_removed", {{"to", "end"}}), R"("end" is not a date. Use YYYY-MM-DD.)");

  // Gives the search something to find: "trip" stands only in this description, not in a task's
  // text.
  ok("edit_task", {{"text", "Call Anna"}, {"description", "Ask about the trip"}});
  EXPECT_TRUE(has(ok("search_notes", {{"query", "trip"}}), "2024-03-01  "));
  EXPECT_EQ(ok("search_notes", {{"query", "zebra"}}), "No matches.");
  EXPECT_EQ(fails("search_notes", json::object()), R"("query" is required.)");
}

TEST_F(McpTools, TimingAndFocus) {
  ok("add_tasks", {{"tasks", {"Write report"}}});
  // Without `text` the tool stops the timer, and it answers the same when none is running. The
  // null `text` below means the same as leaving it out.
  EXPECT_EQ(ok("track_time"), "Stopped.");
  EXPECT_TRUE(has(ok("track_time", {{"text", "Write report"}}), "Write report"));
  EXPECT_TRUE(has(ok("get_tracked_time"), "Write report (2024-03-01), since"));
  EXPECT_EQ(fails("track_time", {{"text", 7}}), R"("text" must be a string.)");
  EXPECT_EQ(ok("track_time", {{"text", nullptr}}), "Stopped.");

  EXPECT_EQ(ok("stop_focus"), "No focus session is running.");
  EXPECT_EQ(fails("start_focus", {{"minutes", "25"}}), R"("minutes" must be a whole number.)");
  // 25.0 is stored as a floating-point number in the json, so it is refused although its value is
  // whole.
  EXPECT_EQ(fails("start_focus", {{"minutes", 25.0}}), R"("minutes" must be a whole number.)");
  std::string focus = ok("start_focus", {{"minutes", 25}, {"text", "Write report"}});
  // The clock stands still at 10:00, so 25 minutes end at 10:25 with all 25 left. That is also why
  // `focus_status` can be compared with this text word for word.
  EXPECT_TRUE(has(focus, "Focus on Write report until 2024-03-01 10:25: 25 min left")) << focus;
  EXPECT_EQ(ok("focus_status"), focus);
  EXPECT_TRUE(fails("take_break", {{"minutes", 7}}).size() > 0);
  // With no `minutes` the break lasts five: 10:00 to 10:05.
  EXPECT_TRUE(has(ok("take_break"), "on a break until 2024-03-01 10:05")) << ok("focus_status");
  EXPECT_TRUE(has(ok("resume_focus"), "Focus on Write report until"));
  EXPECT_EQ(ok("stop_focus"), "Given up.");

  // Started without `minutes`, a session has its time counted when it is stopped. Three and a half
  // minutes give "3 min", so the half is dropped.
  ok("start_focus");
  clock_.set(kMorning + 3 * 60'000 + 30'000);
  EXPECT_EQ(ok("stop_focus"), "Finished: 3 min.");
  // The clock stands at 10:03:30 here and is moved to 10:04:00, so this session lasts 30 seconds
  // and falls under the minute.
  ok("start_focus");
  clock_.set(kMorning + 4 * 60'000);
  EXPECT_EQ(ok("stop_focus"), "Stopped; under a minute counts for nothing.");
}

TEST_F(McpTools, Routines) {
  EXPECT_EQ(ok("list_routines"), "No routines.");
  EXPECT_TRUE(has(fails("add_routine", {{"text", "Water plants"}}), "The rule is not valid: "));
  // The rule is fine here, so the missing text is the only thing to complain about; the call above
  // is the opposite case.
  EXPECT_EQ(fails("add_routine", {{"rule", {{"unit", "day"}}}}), R"("text" is required.)");
  std::string added = ok("add_routine", {{"text", "Water plants"}, {"rule", {{"unit", "day"}}}, {"time", "08:00"}});
  EXPECT_TRUE(has(added, "  1. Water plants: ")) << added;
  // The routine's task of today is handed out at once.
  EXPECT_TRUE(has(ok("list_day"), "Water plants"));

  // An id alone is not an edit. The ids in this test are 1 because the fresh database holds a
  // single routine.
  EXPECT_EQ(fails("edit_routine", {{"id", 1}}), "Say what to change.");
  EXPECT_EQ(fails("edit_routine", {{"text", "Water the plants"}}), R"("id" is required.)");
  EXPECT_TRUE(has(ok("edit_routine", {{"id", 1}, {"text", "Water the plants"}}), "Water the plants"));

  EXPECT_EQ(fails("skip_routine_day", {{"skipped", true}, {"id", "1"}}), R"("id" must be a whole number.)");
  // Neither a date nor `skipped` is sent: the tool takes today and true. Passing false brings the
  // day back.
  EXPECT_TRUE(has(ok("skip_routine_day", {{"id", 1}}), "skipped 2024-03-01"));
  EXPECT_FALSE(has(ok("skip_routine_day", {{"id", 1}, {"skipped", false}}), "skipped"));

  EXPECT_EQ(fails("pause_routine", {{"id", 3.0}}), R"("id" must be a whole number.)");
  EXPECT_TRUE(has(ok("pause_routine", {{"id", 1}}), "(paused"));
  // Listing twice must give the same text, so reading the routines may not change what is printed
  // about them.
  EXPECT_EQ(ok("list_routines"), ok("list_routines"));
}

TEST_F(McpTools, UnknownToolsAndArgumentsThatAreNoObject) {
  EXPECT_EQ(fails("fly", {}), R"(Unknown tool "fly".)");
  // Names are matched exactly, capitals included.
  EXPECT_EQ(fails("List_day", {}), R"(Unknown tool "List_day".)");
  EXPECT_EQ(fails("", {}), R"(Unknown tool "".)");
  // Arguments that are no object count as absent.
  EXPECT_EQ(call("list_day", json::array({1, 2})).text, printed_day("2024-03-01"));
  EXPECT_EQ(fails("search_notes", "trip"), R"("query" is required.)");
}

// A list over many days comes in answers an assistant can take in, each
// ending with how many entries are left and the argument that asks for
// them; followed to the end, the answers hold the whole list as printed.
class McpLongLists : public McpTools {
 protected:
  static constexpr std::size_t kBound = 32 * 1024;  // what one answer may hold, its note aside

  // Fills the store directly, without the tools under test. `i` = 0 is 1000 days ago, 2021-06-05,
  // and `i` = 999 is 2024-02-29. With two open tasks a day that makes 2000, one in two labelled
  // #work. ASSERT works here because SetUp returns void.
  void SetUp() override {
    store::Store s = open();
    for (int i = 0; i < kDays; ++i) {
      const std::string date = store::days_ago(kDays - i);
      std::vector<std::string> texts = {"Write chapter " + std::to_string(i) + " of the long report #work",
                                        "Water the plants on the balcony, then the ones in the hall"};
      ASSERT_TRUE(s.add_tasks(date, texts, {}).ok()) << date;
    }
  }

  // An empty `arg` marks the last answer: it had no note, and `left` is 0.
  struct Page {
    std::string shown;  // the answer without its note
    std::size_t left = 0;
    std::string arg, date;
  };

  // Splits an answer into what it lists and its closing note. An answer whose last line is not
  // exactly such a note is returned whole, so a changed wording of the note ends the walk early
  // and makes the tests fail.
  static Page page_of(const std::string& answer) {
    static const std::regex note(R"(^(\d+) more [a-z ]+ did not fit in this answer\. To see (?:them|it), call )"
                                 R"([a-z_]+ again with (from|to) set to (\d{4}-\d\d-\d\d) and the other arguments )"
                                 R"(as before\.\n$)");
    // Starts before the final line feed to find the one that ends the line above. In "a\nb\n" the
    // search starts at index 2 and finds index 1, so the last line is "b\n".
    const std::size_t at = answer.rfind('\n', answer.size() - 2);
    std::smatch m;
    // Needs a name: the match results point into this string, so it has to live until they are
    // read.
    const std::string last = answer.substr(at == std::string::npos ? 0 : at + 1);
    if (!std::regex_match(last, m, note)) return {answer, 0, "", ""};
    return {answer.substr(0, at + 1), std::stoul(m[1]), m[2], m[3]};
  }

  // Calls `tool` and again as each note says until nothing is left: the
  // texts shown, one per answer.
  std::vector<Page> follow(std::string_view tool, json args) {
    std::vector<Page> pages;
    for (;;) {
      const std::string answer = ok(tool, args);
      pages.push_back(page_of(answer));
      // The limit of 100 keeps a note that never moves its date on from looping for ever.
      if (pages.back().arg.empty() || pages.size() > 100) return pages;
      // Replaces just the argument the note names; the others, such as `labels`, stay as they
      // were, as the note tells the assistant to do.
      args[pages.back().arg] = pages.back().date;
    }
  }

  static constexpr int kDays = 1000;  // to 2024-02-29, the day before "today"
};

TEST_F(McpLongLists, EveryAnswerIsBoundedAndTogetherTheyAreTheWholeList) {
  // One list to follow: the call to start with, and the same range printed in one go to compare
  // with.
  struct Walk {
    std::string tool;
    json args;
    std::string arg;  // what the notes ask with
    std::function<std::string(store::Store&)> whole;
    std::function<std::size_t(const std::string&)> entries;  // in a text shown
  };
  // Counts open tasks by the box that starts their line. It relies on no task text holding the
  // same characters, which is so for those of SetUp.
  auto tasks = [](const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = text.find("  [ ] "); at != std::string::npos; at = text.find("  [ ] ", at + 1)) ++n;
    return n;
  };
  auto days = [](const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = text.find(" finished that day\n"); at != std::string::npos;
         at = text.find(" finished that day\n", at + 1))
      ++n;
    return n;
  };
  // The two tools cut at opposite ends. `list_unfinished` shows the newest day first, so its notes
  // move `to` back; `get_progress` starts at the oldest and moves `from` forward.
  const Walk walks[] = {
      {"list_unfinished", json::object(), "to",
       [](store::Store& s) { return cli::print_unfinished(s, "0001-01-01", "2024-03-01", {}).value(); }, tasks},
      {"list_unfinished", {{"labels", {"work"}}, {"to", "2023-12-31"}}, "to",
       [](store::Store& s) { return cli::print_unfinished(s, "0001-01-01", "2023-12-31", {"work"}).value(); },
       tasks},
      {"get_progress", {{"from", "2021-06-05"}}, "from",
       [](store::Store& s) { return cli::print_progress(s, "2021-06-05", "2024-03-01").value(); }, days},
  };
  for (const Walk& w : walks) {
    SCOPED_TRACE(w.tool + " " + w.args.dump());
    std::string whole = [&] {
      store::Store s = open();
      return w.whole(s);
    }();
    std::vector<Page> pages = follow(w.tool, w.args);
    // With a single page no note would be checked at all.
    ASSERT_GE(pages.size(), 2u);
    // The heading that each answer of get_progress repeats.
    std::string head;
    // Ends just after the line feed before the first day, so `head` is the heading alone. It stays
    // empty for `list_unfinished`, and the checks below then cover the whole page.
    if (w.tool == "get_progress") head = whole.substr(0, whole.find("\n2021-06-05") + 1);
    // The heading goes in once here and is cut from each page below, as the whole list has it only
    // once.
    std::string joined = head;
    std::size_t seen = 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      const Page& p = pages[i];
      ASSERT_TRUE(p.shown.starts_with(head)) << p.shown.substr(0, 300);
      const std::string days_shown = p.shown.substr(head.size());
      EXPECT_LE(days_shown.size(), kBound);
      if (i + 1 < pages.size()) {
        EXPECT_GT(days_shown.size(), kBound / 2);  // cut where the bound is, not far before
        EXPECT_EQ(p.arg, w.arg);
        // Adds up the entries over the pages so far. If the first page of the 2000 open tasks
        // showed 400, its note would have to say 1600.
        seen += w.entries(days_shown);
        // The count left is what the whole list holds beyond what was shown.
        EXPECT_EQ(p.left, w.entries(whole.substr(head.size())) - seen) << i;
      }
      joined += days_shown;
    }
    // Catches a day lost, repeated or out of order where two answers meet, which the counts alone
    // could miss.
    EXPECT_EQ(joined, whole);
  }
}

TEST_F(McpLongLists, WhatFitsIsAnsweredAsPrinted) {
  store::Store s = open();
  EXPECT_EQ(ok("list_unfinished", {{"from", "2024-01-01"}}),
            cli::print_unfinished(s, "2024-01-01", "2024-03-01", {}).value());
  EXPECT_EQ(ok("list_unfinished", {{"from", "2024-01-01"}, {"labels", {"work"}}}),
            cli::print_unfinished(s, "2024-01-01", "2024-03-01", {"work"}).value());
  // With no arguments the tool covers 14 days, today included: 2024-02-17 to 2024-03-01.
  EXPECT_EQ(ok("get_progress"), cli::print_progress(s, "2024-02-17", "2024-03-01").value());
  EXPECT_EQ(ok("list_unfinished", {{"from", "2030-01-01"}, {"to", "2030-02-01"}}), "Nothing unfinished.");
}

TEST_F(McpLongLists, ADayLongerThanTheBoundIsShownWhole) {
  store::Store s = open();
  std::vector<std::string> texts;
  // Each text has at least 59 characters, so 600 of them come to more than 35,000, past the bound
  // of 32,768. The ASSERT below guards this should the texts or the bound change.
  for (int i = 0; i < 600; ++i)
    texts.push_back("A task with a text long enough to fill the day up, number " + std::to_string(i));
  ASSERT_TRUE(s.add_tasks("2024-03-01", texts, {}).ok());
  const std::string day = cli::print_unfinished(s, "2024-03-01", "2024-03-01", {}).value();
  ASSERT_GT(day.size(), kBound);
  // The equality also shows that no note follows: a day is never cut in two, and nothing else is
  // left in this range.
  EXPECT_EQ(ok("list_unfinished", {{"from", "2024-03-01"}}), day);
  // After a day that fits, it is left for the next answer, which holds it alone.
  ASSERT_TRUE(s.add_tasks("2024-03-02", {"Pack"}, {}).ok());
  // Newest first: "Pack" alone, then the long day, then the two tasks of 2024-02-29. The counts
  // left follow from that: 600 + 2 = 602 after the first page and 2 after the second.
  std::vector<Page> pages = follow("list_unfinished", {{"from", "2024-02-29"}, {"to", "2024-03-02"}});
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].shown, cli::print_unfinished(s, "2024-03-02", "2024-03-02", {}).value());
  EXPECT_EQ(pages[0].left, 602u);
  EXPECT_EQ(pages[0].date, "2024-03-01");
  EXPECT_EQ(pages[1].shown, day);
  EXPECT_EQ(pages[1].left, 2u);
  EXPECT_EQ(pages[1].date, "2024-02-29");
  EXPECT_EQ(pages[2].shown, cli::print_unfinished(s, "2024-02-29", "2024-02-29", {}).value());
}

TEST_F(McpTools, ADatabaseThatCannotBeOpenedFailsEveryCall) {
  // Replaces the fixture's path for this test. The folder named in it is created below as a plain
  // file, so no database can be opened or made inside it.
  EnvScope bad("CORVANE_DB", (dir_ / "not-a-folder" / "x.sqlite").string());
  write_file(dir_ / "not-a-folder", "a file where a folder should be");
  std::string open_error = fails("list_day", {});
  EXPECT_FALSE(open_error.empty());
  // An unknown tool gives the same error, so the database is opened before the name is looked at.
  EXPECT_EQ(fails("fly", {}), open_error);
}

}  // namespace
