/*
 * Feeds hand-made entries to goals_view and focus_view and compares members of the JSON they
 * return: row counts, texts, timers, button data and drawing values. A Look picks the family, bare
 * and dark variants, and the entry's date acts as the current time, so undo windows, sessions and
 * breaks are tested by moving that date. Texts depend on the language, so tests that compare them
 * hold a LangScope.
 */
#include <gtest/gtest.h>

#include "core/testing/support.h"
#include "ext/focus_view.h"
#include "ext/goals_view.h"
#include "ext/timeline.h"

namespace {

using namespace ext;
using nlohmann::ordered_json;
using testing_support::LangScope;

Goal goal(std::int64_t index, std::string text, bool done, std::vector<std::string> labels = {}) {
  Goal g;
  g.index = index;
  g.text = std::move(text);
  g.done = done;
  g.labels = std::move(labels);
  return g;
}

// Open tasks come first, then done ones, with index equal to position and texts T0, T1 and so on.
// The undo window is 60 seconds, which matters once a test sets removed.
Today day_of(std::size_t open, std::size_t done) {
  Today t;
  t.date = "2026-06-15";
  t.undo_seconds = 60;
  for (std::size_t i = 0; i < open + done; ++i) t.tasks.push_back(goal(i, "T" + std::to_string(i), i >= open));
  return t;
}

std::size_t rows(const ordered_json& v) { return v["rows"].size(); }

TEST(GoalsView, RowLimitsMoreLineAndUndoRow) {
  LangScope en(l10n::Lang::English);
  struct Case {
    Family family;
    bool bare;
    std::size_t tasks;
    bool undo;
    std::size_t rows;
    const char* more;  // null: no more-line
  };
  // The more-line and the undo row each take a line from the tasks. Medium has five lines: 7 tasks
  // give 4 rows and "3 more", and with undo 3 rows, "4 more" and the undo row. Five tasks fit
  // exactly, but undo pushes them to 3 rows and "2 more". Large has 12 lines, or 11 when bare;
  // small has 5, or 4 when bare.
  const Case cases[] = {
      {Family::Medium, false, 7, false, 4, "3 more"}, {Family::Medium, false, 7, true, 3, "4 more"},
      {Family::Medium, false, 5, false, 5, nullptr},  {Family::Medium, false, 5, true, 3, "2 more"},
      {Family::Large, false, 12, false, 12, nullptr}, {Family::Large, false, 13, false, 11, "2 more"},
      {Family::Large, true, 11, false, 11, nullptr},  {Family::Large, true, 12, false, 10, "2 more"},
      {Family::Small, false, 5, false, 5, nullptr},   {Family::Small, true, 5, false, 3, "2 more"},
      {Family::Small, true, 4, true, 2, "2 more"},     {Family::Medium, false, 0, true, 0, nullptr},
  };
  for (const Case& c : cases) {
    Today t = day_of(c.tasks, 0);
    const Time at = 1000;
    // Removed at 990 with a window of 60 seconds, so undo is still offered at the entry's 1000.
    if (c.undo) t.removed = Removed{4, "Gone", 990};
    const auto v = goals_view(Entry{at, t}, Look{c.family, c.bare, false});
    const std::string what = std::string(name_of(c.family)) + (c.bare ? " bare " : " ") + std::to_string(c.tasks);
    EXPECT_EQ(rows(v), c.rows) << what;
    // v is const, and operator[] on a const JSON object needs the key to exist, so the view has to
    // write null for a part it does not show.
    EXPECT_EQ(v["more"], c.more ? ordered_json(c.more) : ordered_json(nullptr)) << what;
    EXPECT_EQ(v["undo"].is_null(), !c.undo) << what;
    EXPECT_EQ(v["hungry"].is_null(), c.tasks != 0) << what;
  }
}

// The window closes at 940 + 60 = 1000: an entry dated 1000 has no undo row, one dated 999 still
// does.
TEST(GoalsView, UndoRowEndsExactlyAtTheEntry) {
  LangScope en(l10n::Lang::English);
  Today t = day_of(1, 0);
  t.removed = Removed{4, "Gone", 940};
  EXPECT_TRUE(goals_view(Entry{1000, t}, Look{})["undo"].is_null());
  const auto v = goals_view(Entry{999, t}, Look{});
  EXPECT_EQ(v["undo"]["text"], "Removed “Gone”");
  EXPECT_EQ(v["undo"]["accessibility"], "Undo removing Gone");
  EXPECT_EQ(v["undo"]["id"], 4);
}

TEST(GoalsView, OrderCountsEyesAndCane) {
  LangScope en(l10n::Lang::English);
  Today t;
  t.date = "2026-06-15";
  t.tasks = {goal(0, "A", true), goal(1, "B", false), goal(2, "C", true), goal(3, "D", false)};
  auto v = goals_view(Entry{1000, t}, Look{Family::Medium, true, false});
  std::vector<std::string> order;
  for (const auto& r : v["rows"]) order.push_back(r["text"]);
  // Open tasks move ahead of done ones, and each group keeps its order within the day.
  EXPECT_EQ(order, (std::vector<std::string>{"B", "D", "A", "C"}));
  EXPECT_EQ(v["header"]["count"], "2/4");
  EXPECT_EQ(v["header"]["count_accessibility"], "2 of 4 done");
  EXPECT_EQ(v["header"]["eyes"], "open");
  EXPECT_EQ(v["cane"]["bare"], true);

  struct Case {
    std::size_t done, total, segments, grown;
    const char* eyes;
  };
  // The ground has one segment per task up to 20, and beyond that the done share is scaled and
  // rounded down: 7 of 30 gives 7 * 20 / 30 = 4.67, so 4. The eyes arch when the whole day is
  // done, but a day without tasks sags like a missing one.
  const Case cases[] = {{3, 7, 7, 3, "open"}, {7, 30, 20, 4, "open"}, {30, 30, 20, 20, "arch"}, {0, 0, 0, 0, "sag"}};
  for (const Case& c : cases) {
    v = goals_view(Entry{1000, day_of(c.total - c.done, c.done)}, Look{});
    EXPECT_EQ(v["header"]["eyes"], c.eyes) << c.done << "/" << c.total;
    if (c.total == 0) {
      EXPECT_TRUE(v["ground"].is_null());
      EXPECT_TRUE(v["header"]["count"].is_null());
      continue;
    }
    EXPECT_EQ(v["ground"]["segments"], c.segments) << c.done << "/" << c.total;
    EXPECT_EQ(v["ground"]["grown"], c.grown) << c.done << "/" << c.total;
    EXPECT_TRUE(v["cane"].is_null());  // drawn in the content only when bare
  }
}

TEST(GoalsView, NoTodayAndTheSmallFamily) {
  LangScope en(l10n::Lang::English);
  auto v = goals_view(Entry{1000, std::nullopt}, Look{Family::Small, false, false});
  EXPECT_EQ(v["hint"], "Open Corvane to load today's tasks.");
  EXPECT_EQ(v["header"]["eyes"], "sag");
  EXPECT_TRUE(v["header"]["count"].is_null());
  EXPECT_TRUE(v["header"]["add"].is_null());
  // The small family has no add button in its header; the tap target carries the add link instead.
  EXPECT_EQ(v["tap"], "corvane://add");
  EXPECT_TRUE(v["ground"].is_null());
  Today t = day_of(1, 0);
  t.tasks[0].running = 500;
  t.tasks[0].tracked = 40;
  v = goals_view(Entry{1000, t}, Look{Family::Small, false, false});
  EXPECT_TRUE(v["rows"][0]["timing"].is_null());
  EXPECT_TRUE(v["rows"][0]["remove"].is_null());
  v = goals_view(Entry{1000, t}, Look{Family::Medium, false, false});
  // The timer's origin is moved back by the time already tracked, 500 - 40 = 460, so at 1000 it
  // reads 540: 500 seconds of this stretch and the 40 before it.
  EXPECT_EQ(v["rows"][0]["timer"]["from"], 460);
  EXPECT_EQ(v["rows"][0]["timing"]["image"], "stop.fill");
  EXPECT_EQ(v["rows"][0]["timing"]["track"]["start"], false);
  EXPECT_EQ(v["header"]["add"]["url"], "corvane://add");
  t.tracking = false;
  v = goals_view(Entry{1000, t}, Look{Family::Medium, false, false});
  EXPECT_TRUE(v["rows"][0]["timer"].is_null());
  EXPECT_TRUE(v["rows"][0]["timing"].is_null());
  EXPECT_FALSE(v["rows"][0]["remove"].is_null());
}

TEST(GoalsView, VisibleText) {
  struct Case {
    const char* text;
    std::vector<std::string> labels;
    const char* shown;
  };
  // A tag is hidden when it is one of the task's labels, whatever its case, and takes punctuation
  // right after it along; the spaces around it shrink to one. It stays when the word starts with
  // another character, as in "(#work)", when the task lacks that label, or when nothing else would
  // be left.
  const Case cases[] = {
      {"Mail the #work, report", {"Work"}, "Mail the report"},
      {"#work", {"work"}, "#work"},
      {"Call (#work)", {"work"}, "Call (#work)"},
      {"Call #work)", {"work"}, "Call"},
      {"Plan  #Home  trip", {"home"}, "Plan trip"},
      {"Plan #home trip", {}, "Plan #home trip"},
      {"Read #books.", {"books", "x"}, "Read"},
  };
  for (const Case& c : cases) EXPECT_EQ(visible_text(goal(0, c.text, false, c.labels)), c.shown) << c.text;
}

TEST(GoalsView, DotsIndentAndAccessibility) {
  LangScope en(l10n::Lang::English);
  Today t;
  t.date = "2026-06-15";
  // Labels match without regard to case and the first entry wins, so "work" takes the blue of
  // "Work" even though an exact "work" follows.
  t.label_colors = {{"Work", "blue"}, {"work", "red"}, {"home", "#000000"}};
  Goal g = goal(0, "Mail #work #home #a #b", true, {"work", "home", "a", "b"});
  g.depth = 3;
  // The task at index 0 is done, so it is drawn second: rows[0] is "Plain" and rows[1] is "Mail".
  t.tasks = {g, goal(1, "Plain #work", false, {"work"})};
  const auto v = goals_view(Entry{1000, t}, Look{});
  const auto& open = v["rows"][0];
  const auto& done = v["rows"][1];
  EXPECT_EQ(open["accessibility"], "Plain, label work");
  EXPECT_EQ(open["value"], "To do");
  EXPECT_EQ(done["accessibility"], "Mail, labels work, home, a, b");
  EXPECT_EQ(done["value"], "Done");
  EXPECT_EQ(done["indent"], 24);
  // Four labels give three dots, while the accessibility text still names all four.
  EXPECT_EQ(done["dots"].size(), 3u);
  EXPECT_EQ(done["dots_opacity"], 0.6);
  EXPECT_EQ(done["dots"][0]["color"], "#2f6fde");  // the first of two spellings wins
  EXPECT_EQ(done["dots"][2]["color"], "#7c8088");  // no entry: grey
  EXPECT_EQ(done["id"], "0 Mail #work #home #a #b");
  // A toggle carries the state to set, the opposite of the current one, along with the full text
  // including its tags.
  EXPECT_EQ(done["check"]["toggle"]["done"], false);
  EXPECT_EQ(open["check"]["toggle"]["done"], true);
  EXPECT_EQ(open["check"]["toggle"]["text"], "Plain #work");
}

TEST(FocusView, StoredLengths) {
  LangScope en(l10n::Lang::English);
  Today t = day_of(6, 1);
  struct Case {
    std::optional<std::int64_t> stored;
    std::int64_t shown;
    bool minus, plus;
  };
  // Lengths from 5 to 180 are used as stored, and none, 3 or 500 falls back to 25. A button is
  // disabled only at its own limit, so 6 can still step down and 179 still up.
  const Case cases[] = {{std::nullopt, 25, true, true}, {3, 25, true, true}, {5, 5, false, true},
                        {180, 180, true, false},        {500, 25, true, true}, {6, 6, true, true},
                        {179, 179, true, true}};
  for (const Case& c : cases) {
    const auto v = focus_view(Entry{1000, t}, Look{Family::Large, false, false}, c.stored);
    EXPECT_EQ(v["state"], "idle");
    EXPECT_EQ(v["stepper"]["minutes"], c.shown);
    EXPECT_EQ(v["stepper"]["minus"]["enabled"], c.minus);
    EXPECT_EQ(v["stepper"]["minus"]["opacity"], c.minus ? 1.0 : 0.4);
    EXPECT_EQ(v["stepper"]["plus"]["enabled"], c.plus);
    EXPECT_EQ(v["start"]["minutes"], c.shown);
  }
  const auto v = focus_view(Entry{1000, t}, Look{Family::Large, false, false}, 30);
  EXPECT_EQ(v["stepper"]["text"], "30 min");
  EXPECT_EQ(v["start"]["accessibility"], "Start focusing for 30 minutes");
  ASSERT_EQ(v["tasks"].size(), 4u);
  EXPECT_EQ(v["tasks"][0]["accessibility"], "Focus on T0 for 30 minutes");
  EXPECT_EQ(v["title"], "Focus");
  EXPECT_EQ(v["top_gap"], 160);
  EXPECT_TRUE(focus_view(Entry{1000, t}, Look{Family::Small, false, false}, 30)["title"].is_null());
  // Here the key is left out altogether, not set to null, hence contains().
  EXPECT_FALSE(focus_view(Entry{1000, t}, Look{Family::Medium, false, false}, 30).contains("tasks"));
}

TEST(FocusView, ChangedLength) {
  struct Case {
    std::optional<std::int64_t> stored;
    std::int64_t by, now;
  };
  // The stored length is brought to a valid one before the step: 200 counts as 25 and gives 20,
  // and 0 gives 30. The result is then held in 5 to 180, so 178 + 5 gives 180. The INT64 steps
  // require that the sum never overflows on the way.
  const Case cases[] = {{std::nullopt, 5, 30}, {std::nullopt, -5, 20}, {178, 5, 180}, {180, 5, 180},
                        {7, -5, 5},            {5, -5, 5},             {200, -5, 20}, {0, 5, 30},
                        {25, INT64_MAX, 180},  {25, INT64_MIN, 5}};
  for (const Case& c : cases) EXPECT_EQ(changed_focus_minutes(c.stored, c.by), c.now);
}

TEST(FocusView, SessionsCanesAndTheHint) {
  LangScope en(l10n::Lang::English);
  Today t = day_of(1, 0);
  Session s;
  s.id = 8;
  s.started = 0;
  // Growth has 14 stages over the span from started to grown, here 100 seconds each, so at 800 the
  // stage is 8.
  s.grown = s.ends = 1400;
  t.focus = s;
  auto v = focus_view(Entry{800, t}, Look{}, 25);
  EXPECT_EQ(v["state"], "session");
  EXPECT_EQ(v["title"], "Focus");
  EXPECT_EQ(v["stage"], 8);
  EXPECT_EQ(v["scene"]["segments"], 8);
  EXPECT_EQ(v["scene"]["leaves"], ordered_json::parse(R"([{"segment":4,"side":"left"},{"segment":8,"side":"right"}])"));
  EXPECT_EQ(v["clock"]["kind"], "down");
  EXPECT_EQ(v["clock"]["accessibility"], "Time left");
  EXPECT_EQ(v["stop"]["id"], 8);
  v = focus_view(Entry{1400, t}, Look{}, 25);  // at its end: the idle view again
  EXPECT_EQ(v["state"], "idle");
  EXPECT_EQ(v["stage"], 0);
  t.focus->open = true;
  t.focus->text = "Write";
  // An open session counts up and outlasts its growth: at 5000 the stage stays at 14, well past
  // the 1400 where the span ended.
  t.focus->ends = 99999;
  v = focus_view(Entry{5000, t}, Look{Family::Large, false, true}, 25);
  EXPECT_EQ(v["title"], "Write");
  EXPECT_EQ(v["stage"], 14);
  EXPECT_EQ(v["scene"]["leaves"].size(), 3u);
  EXPECT_EQ(v["clock"]["kind"], "up");
  EXPECT_EQ(v["clock"]["accessibility"], "Time focused");
  EXPECT_EQ(v["clock"]["size"], 52);
  EXPECT_EQ(v["scene"]["sky"], "night");
  // A pause freezes growth at its own moment: 700 of 1400 seconds is stage 7, although the entry
  // is dated 5000.
  t.focus->paused = 700;
  t.focus->break_ends = 6000;
  v = focus_view(Entry{5000, t}, Look{Family::Medium, true, false}, 25);
  EXPECT_EQ(v["stage"], 7);
  EXPECT_EQ(v["clock"]["kind"], "break");
  EXPECT_EQ(v["clock"]["to"], 6000);
  EXPECT_TRUE(v["scene"]["sky"].is_null());
  // The break counts as over from the very second it ends.
  v = focus_view(Entry{6000, t}, Look{}, 25);
  EXPECT_EQ(v["clock"]["kind"], "over");
  EXPECT_EQ(v["clock"]["text"], "Break's over");
  EXPECT_EQ(v["clock"]["size"], 16);
  v = focus_view(Entry{6000, std::nullopt}, Look{}, 25);
  EXPECT_EQ(v["state"], "none");
  EXPECT_EQ(v["hint"], "Open Corvane to start focusing.");
}

TEST(Views, SpeakPolishAndGerman) {
  Today t = day_of(7, 3);
  t.removed = Removed{1, "Stare", 990};
  {
    LangScope pl(l10n::Lang::Polish);
    const auto v = goals_view(Entry{1000, t}, Look{});
    EXPECT_EQ(v["more"], "jeszcze 7");
    EXPECT_EQ(v["header"]["count_accessibility"], "Zrobione: 3 z 10");
    EXPECT_EQ(v["undo"]["text"], "Usunięto „Stare”");
    // Polish has a separate plural form for numbers such as 22, so this checks the choice of form
    // as well as the translation.
    EXPECT_EQ(focus_view(Entry{1000, t}, Look{}, 22)["stepper"]["accessibility"], "22 minuty");
  }
  {
    LangScope de(l10n::Lang::German);
    const auto v = goals_view(Entry{1000, t}, Look{});
    EXPECT_EQ(v["more"], "7 weitere");
    EXPECT_EQ(v["undo"]["text"], "„Stare“ entfernt");
    EXPECT_EQ(focus_view(Entry{1000, std::nullopt}, Look{}, 22)["hint"],
              "Öffne Corvane, um eine Fokus-Sitzung zu starten.");
  }
}

}  // namespace
