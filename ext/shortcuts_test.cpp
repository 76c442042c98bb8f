/*
 * Checks how stored identifiers find their tasks, how shares and texts are reduced, and which
 * sentence each action answers. The first tests work on values built in memory. The Steps tests
 * work on a temporary database, where each call builds on what the calls before it left, so their
 * order matters: a break is accepted only once a session has been started. Sentences are compared
 * word for word, in English.
 */
#include <gtest/gtest.h>

#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"
#include "ext/perform.h"
#include "ext/share.h"
#include "ext/tasks.h"

namespace {

using namespace ext;
using testing_support::EnvScope;
using testing_support::LangScope;
using testing_support::TempStore;

// The failure's sentence; "(ok)" when the step succeeded.
std::string why(const Said& s) { return s ? "(ok)" : s.error().why; }

// Builds tasks of one day from pairs of index and text. Indexes may have gaps, as they do when
// done tasks are left out.
std::vector<TaskEntity> open_of(std::vector<std::pair<std::int64_t, std::string>> tasks) {
  std::vector<TaskEntity> out;
  for (auto& [i, t] : tasks) out.push_back(TaskEntity{"2026-06-15", i, t});
  return out;
}

TEST(Resolve, StoredIdentifiersFindTheirTaskAgain) {
  // Today's open tasks (done ones are never among them).
  const auto open = open_of({{0, "Mail"}, {2, "Call"}, {3, "Call"}, {4, ""}, {5, "a\tb"}, {6, "3"}});
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::vector<std::int64_t> found;
  };
  // An identifier is an index, a tab and a text. An exact match wins, so "3\tCall" finds 3
  // although 2 has the same text. Otherwise the text after the first tab decides, and "7\tCall"
  // finds 2, the first of them. The task named "3" is there to catch an index being mistaken for a
  // text.
  const Case cases[] = {
      {"exact", {"2\tCall"}, {2}},
      {"stale index, text still there", {"9\tMail"}, {0}},
      {"one text twice: the first in day order", {"7\tCall"}, {2}},
      {"exact second of two", {"3\tCall"}, {3}},
      {"empty text by its identifier", {"4\t"}, {4}},
      {"empty text, stale index: still the empty one, never the task named 3", {"3\t"}, {4}},
      {"tab in the text", {"5\ta\tb"}, {5}},
      {"tab in the text, stale index", {"1\ta\tb"}, {5}},
      {"no tab: compared whole", {"Mail"}, {0}},
      {"no tab, a number", {"3"}, {6}},
      {"finished meanwhile", {"1\tWalk"}, {}},
      {"asked twice, found twice, in order", {"2\tCall", "0\tMail", "2\tCall"}, {2, 0, 2}},
      {"gone and found", {"8\tGone", "0\tMail"}, {0}},
  };
  for (const Case& c : cases) {
    std::vector<std::int64_t> got;
    // Only indexes are kept, and their order counts, as results must follow the order of the
    // identifiers.
    for (const auto& t : resolve(open, c.ids)) got.push_back(t.index);
    EXPECT_EQ(got, c.found) << c.name;
  }
}

TEST(OpenTasks, DecodesOnlyWhatItReads) {
  // The first task is done and has a field the decoder does not need. It must decode all the same,
  // and then be left out by open_tasks.
  auto t = decode_open_today(
      R"({"date":"2026-06-15","tasks":[{"index":0,"text":"A","done":true,"depth":2},{"index":1,"text":"B","done":false}],"focus":{"id":4,"text":""}})");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->focus, 4);
  const auto open = open_tasks(t);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].id(), "1\tB");
  EXPECT_TRUE(decode_open_today(R"({"date":"d","tasks":[],"focus":null})"));
  // Among these are a missing task list, a task without `done`, a focus without an id, a date that
  // is a number and text that is not JSON. One bad field refuses the whole answer.
  for (const char* bad : {R"({"date":"d"})", R"({"date":"d","tasks":[{"index":0,"text":"A"}]})",
                          R"({"date":"d","tasks":[],"focus":{}})", R"({"date":1,"tasks":[]})", "nope"})
    EXPECT_FALSE(decode_open_today(bad)) << bad;
  // No day gives an empty list, so a failed load can be passed straight on.
  EXPECT_TRUE(open_tasks(std::nullopt).empty());
}

TEST(OpenTasks, MatchingIgnoresCase) {
  // The Polish letters need Unicode case rules, as changing ASCII letters alone would not match
  // "żółw" to "ŻÓŁW".
  const auto open = open_of({{0, "Mail the ŻÓŁW"}, {1, "call"}, {2, "Call mum"}});
  std::vector<std::int64_t> got;
  for (const auto& t : matching(open, "CALL")) got.push_back(t.index);
  EXPECT_EQ(got, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(matching(open, "żółw").size(), 1u);
  EXPECT_EQ(matching(open, "").size(), 3u);
}

TEST(Share, PicksOneTitleLinkAndText) {
  struct Case {
    const char* name;
    std::vector<SharedItem> items;
    Shared want;
  };
  const Attachment url{true, "https://a.example/x", false, std::nullopt};
  const Attachment text{false, std::nullopt, true, "Hello"};
  const Attachment both{true, "https://b.example/", true, "Both"};
  // Offers a link and a text but loaded neither, so it must end both searches with empty results,
  // even with good attachments after it.
  const Attachment broken{true, std::nullopt, true, std::nullopt};
  const Case cases[] = {
      {"link with title", {{"Page", std::nullopt, {url}}}, {"Page", "https://a.example/x", ""}},
      {"link alone", {{std::nullopt, std::nullopt, {url}}}, {"", "https://a.example/x", ""}},
      {"text that is a link", {{std::nullopt, std::nullopt, {{false, std::nullopt, true, "https://c.example"}}}},
       {"", "", "https://c.example"}},
      {"two texts: the first", {{std::nullopt, std::nullopt, {text, {false, std::nullopt, true, "Second"}}}},
       {"", "", "Hello"}},
      {"nothing", {{std::nullopt, std::nullopt, {}}}, {"", "", ""}},
      {"no items", {}, {"", "", ""}},
      {"content text stands in for a title", {{std::nullopt, "Quote", {text}}}, {"Quote", "", "Hello"}},
      {"title before content text", {{"T", "Quote", {}}}, {"T", "", ""}},
      {"first item with a title", {{std::nullopt, std::nullopt, {url}}, {"Second", std::nullopt, {}}},
       {"Second", "https://a.example/x", ""}},
      {"one attachment gives link and text", {{std::nullopt, std::nullopt, {both, text}}},
       {"", "https://b.example/", "Both"}},
      {"a load that failed is empty and ends the search", {{std::nullopt, std::nullopt, {broken, url, text}}},
       {"", "", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(pick(c.items), c.want) << c.name;
}

TEST(Text, TrimAndCharacters) {
  // The no-break space here and the em space below are not ASCII, so a trim that knew only ASCII
  // would leave them.
  EXPECT_EQ(trim_space(" \n\t Mail \u00a0\r\n"), "Mail");
  EXPECT_EQ(trim_space("\u2003 \n"), "");
  EXPECT_EQ(trim_space("a b"), "a b");
  // Three emoji held together by two joiners: five code points and 18 bytes.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one character
  std::string long_text(1999, 'x');
  // The 1999 letters and the family make exactly 2000 characters, so only the "y" goes. Counting
  // bytes or code points would cut the family apart.
  EXPECT_EQ(first_characters(long_text + family + "y", 2000), long_text + family);
  EXPECT_EQ(first_characters(std::string(2001, 'z'), 2000), std::string(2000, 'z'));
  EXPECT_EQ(first_characters("short", 2000), "short");
  // A letter and its combining accent are two code points but one character, so a limit of 1 keeps
  // both.
  EXPECT_EQ(first_characters("e\u0301e\u0301", 1), "e\u0301");
}

// The steps against a real database file through the C interface.
class Steps : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so `store_` must stay first: both the
  // path and the environment variable come from it. The variable is needed because add_task is
  // given no path and must reach the same file.
  Steps() : db_(store_.path().string()), env_("CORVANE_DB", store_.path().string()) {}
  TempStore store_;
  Db db_;
  EnvScope env_;
  LangScope en_{l10n::Lang::English};
};

TEST_F(Steps, AddFinishAndTheReminderSentence) {
  // White space alone is refused before anything is added, so the day is still empty for the next
  // step.
  EXPECT_EQ(why(add_task(" \n ", [] { return false; })), "What needs doing?");
  auto added = add_task("  Mail the report  ", [] { return false; });
  ASSERT_TRUE(added) << added.error().why;
  EXPECT_EQ(*added, "Added “Mail the report” to today.");
  for (bool runs : {true, false}) {
    auto reminded = add_task("Call at 23:59 remind 23:58", [&] { return runs; });
    if (!reminded) continue;  // the time may have passed on a slow night
    // The sentence must appear exactly when the app is not running, hence the comparison with
    // !runs.
    EXPECT_EQ(reminded->ends_with("The reminder is set when Corvane next opens."), !runs) << *reminded;
  }
  auto open = open_tasks(load_open_today(db_));
  // The report was added first, so it is at the front whether or not the loop added its tasks.
  ASSERT_FALSE(open.empty());
  EXPECT_EQ(*finish_task(db_, open[0]), "Done: “Mail the report”.");
  EXPECT_TRUE(resolve(open_tasks(load_open_today(db_)), {open[0].id()}).empty());  // finished: no longer offered
  EXPECT_EQ(why(finish_task(std::nullopt, open[0])), "That task changed. Open Corvane to see the latest.");
}

TEST_F(Steps, FocusBreaksAndTheirSentences) {
  // Nothing has been started yet, so both refusals come from an empty state.
  EXPECT_EQ(why(take_break(db_, 5)), "No focus session is running.");
  EXPECT_EQ(why(resume_focus(db_)), "There is no break to end.");
  EXPECT_EQ(*start_focus(db_, 25, std::nullopt), "Focus started: 25 minutes.");
  EXPECT_EQ(why(start_focus(db_, 25, "Other")), "A focus session is already running.");
  // A session is running here. The core refuses the length of 7, and the sentence is the same as
  // for no session.
  EXPECT_EQ(why(take_break(db_, 7)), "No focus session is running.");
  EXPECT_EQ(*take_break(db_, 10), "Enjoy your break. Your session waits for you.");
  EXPECT_EQ(*resume_focus(db_), "Welcome back. Focus goes on.");
  // The break ended with the call before, so a second resume finds none.
  EXPECT_EQ(why(resume_focus(db_)), "There is no break to end.");
  EXPECT_EQ(why(start_focus(std::nullopt, 25, std::nullopt)),
            "The focus session changed. Open Corvane to see the latest.");
  // The widget's own buttons: a stale stop still succeeds.
  EXPECT_TRUE(give_up_focus(db_, 999));
  // Stopping 999 left the real session running, so a new start is refused.
  EXPECT_EQ(why(start_focus_widget(db_, "", 25)), "The focus session changed. Open Corvane to see the latest.");
  auto today = load_open_today(db_);
  ASSERT_TRUE(today && today->focus);
  EXPECT_TRUE(give_up_focus(db_, *today->focus));
  // The session has been stopped by now, so it is the length of 0 that is refused. The start after
  // it then shows that 1440 is accepted.
  EXPECT_EQ(why(start_focus_widget(db_, "", 0)), "The focus session changed. Open Corvane to see the latest.");
  EXPECT_TRUE(start_focus_widget(db_, "Write", 1440));
}

TEST_F(Steps, WidgetTaskButtons) {
  ASSERT_TRUE(add_task("Mail", [] { return true; }));
  auto today = load_open_today(db_);
  ASSERT_TRUE(today);
  const std::string changed = "That task changed. Open Corvane to see the latest.";
  // The negative index is refused by goal_step itself, while the "Other" below reaches the core
  // and fails because the text at index 0 differs.
  EXPECT_EQ(why(toggle_goal(db_, today->date, -1, "Mail", true)), changed);
  EXPECT_EQ(why(toggle_goal(db_, today->date, 0, "Other", true)), changed);
  EXPECT_TRUE(toggle_goal(db_, today->date, 0, "Mail", true));
  EXPECT_TRUE(toggle_goal(db_, today->date, 0, "Mail", false));
  EXPECT_TRUE(track_goal(db_, today->date, 0, "Mail", false));  // nothing to stop
  EXPECT_TRUE(track_goal(db_, today->date, 0, "Mail", true));
  // The task is being tracked at this point, and removing it must succeed even so.
  EXPECT_TRUE(remove_goal(db_, today->date, 0, "Mail"));
  // No removal has this id, so the core refuses. The line after it is refused for want of a path.
  EXPECT_EQ(why(undo_remove(db_, 424242)), changed);
  EXPECT_EQ(why(undo_remove(std::nullopt, 1)), changed);
}

TEST(ShowToday, HandsOnTheUriAndSaysNothing) {
  std::string opened;
  auto said = show_today([&](const char* uri) {
    opened = uri;
    // The opener reports failure, yet the action must still succeed with an empty dialog.
    return false;
  });
  ASSERT_TRUE(said);
  EXPECT_EQ(*said, "");
  EXPECT_EQ(opened, "corvane://today");
}

}  // namespace
