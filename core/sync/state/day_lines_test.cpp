// Day lines rebuilt from registers: tables of (registers, expected day
// text), and the split of a Markdown line into its registers and back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sync/state/day_lines.h"
#include "core/sync/state/reg.h"
#include "core/testing/store_fixture.h"

namespace {
namespace day_lines_test {

namespace state = corvane::sync::state;
using testing_support::TempStore;

// Builds small sets of registers, writes them to a temporary store and compares the day text
// rebuilt from them with literal text. Cases are put together from lines and single registers
// joined with +; put_all swaps them in for whatever sync_reg held, and only then is a LineCache
// made, so each read starts from the new rows. The tests further down need no store: they split a
// Markdown line into indent and text, render it back, and look at boxes and task line numbers
// directly.
constexpr const char* kDay = "2024-05-01";

// One register: kind, uid, field, stamp, value (JSON text).
struct R {
  std::string kind, uid, field;
  std::int64_t ms;
  // Goes into the register unchanged, so a string needs its own JSON quotes and a case can store
  // malformed JSON such as a lone brace.
  std::string val;
};

// Adds the outer quotes and escapes nothing; a text holding a quote or backslash has to be written
// as finished JSON, as the escapes case does.
std::string q(const std::string& s) { return "\"" + s + "\""; }

// A line placed on the day with its text and indent, all stamped 10.
std::vector<R> line(const std::string& uid, const std::string& under, const std::string& order, const std::string& text,
                    const std::string& indent = "", const std::string& kind = "l", const std::string& day = kDay) {
  // "at" packs day, parent uid and order key into one array: N under T with key "a" becomes
  // ["2024-05-01","T","a"]. An empty parent means top level. The shared stamp 10 is the baseline
  // for the cases: an override at 10 ties with the placement, one at 11 is later.
  return {{kind, uid, "at", 10, "[" + q(day) + "," + q(under) + "," + q(order) + "]"},
          {kind, uid, "s", 10, q(text)},
          {kind, uid, "in", 10, q(indent)}};
}
std::vector<R> task(const std::string& uid, const std::string& under, const std::string& order, const std::string& text,
                    const std::string& indent = "", const std::string& day = kDay) {
  // The stored text has an open box whatever the state of the task; a case makes it done by adding
  // a "done" register, and the mark is put in when the line is rendered.
  return line(uid, under, order, "- [ ] " + text, indent, "t", day);
}

std::vector<R> operator+(std::vector<R> a, const std::vector<R>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Lets a case append one overriding register, such as a later "p" or a "gone", to the three that a
// line already has.
std::vector<R> operator+(std::vector<R> a, const R& b) {
  a.push_back(b);
  return a;
}

// The fatal assertions need a void function, and they leave only this helper: after a failure here
// the calling test still runs on.
void put_all(store::Connection& db, const std::vector<R>& regs) {
  // Tests reuse one store for several sets, so rows of the previous set would otherwise mix with
  // the new ones.
  ASSERT_TRUE(db.exec("DELETE FROM sync_reg").ok());
  for (const R& r : regs) {
    state::Reg reg;
    reg.kind = r.kind;
    reg.uid = r.uid;
    reg.field = r.field;
    reg.ms = r.ms;
    reg.dev = "dev";
    reg.val = r.val;
    ASSERT_TRUE(state::put_reg(db, reg, false).ok());
  }
}

// Returns a marker instead of stopping on an error, because a fatal assertion cannot be used in a
// function that returns a value; the caller's comparison then fails as well.
std::string rebuilt(store::Connection& db, const std::string& day = kDay) {
  state::LineCache cache(db);
  auto lines = state::day_lines(cache, day);
  EXPECT_TRUE(lines.ok()) << (lines.ok() ? "" : lines.error().text());
  return lines.ok() ? state::joined(*lines) : "<error>";
}

// A chain of task lines, each nested under the one before.
std::vector<R> chain(int n) {
  std::vector<R> regs;
  std::string under;
  // The first task has an empty parent and is top level. Each further one is indented by two more
  // spaces, so c003 sits under c002 with six.
  for (int i = 0; i < n; ++i) {
    char uid[16];
    std::snprintf(uid, sizeof uid, "c%03d", i);
    regs = regs + task(uid, under, "a", std::to_string(i), std::string(static_cast<std::size_t>(i) * 2, ' '));
    under = uid;
  }
  return regs;
}

struct Case {
  const char* name;
  std::vector<R> regs;
  std::string expected;
};

TEST(DayLines, Table) {
  TempStore store;
  const std::string end = state::end_uid(kDay);
  // Indents are worth tracing. In the orphan case O has two spaces and its child C four; O moves
  // to the top and loses two, and C loses the same two, keeping two. In the cycle, A and B name
  // each other as parent; the cut makes B top level, so "b" comes first and both lose B's two
  // spaces. In "gone", a text value names the task whose fate the line shares, while true and null
  // remove it.
  const Case cases[] = {
      {"order keys", line("A", "", "b", "two") + line("B", "", "a", "one"), "one\ntwo"},
      {"a tie falls back to the uid", line("B", "", "a", "second") + line("A", "", "a", "first"), "first\nsecond"},
      {"p at the same stamp as at is ignored",
       line("A", "", "a", "one") + line("B", "", "b", "two") + R{"l", "A", "p", 10, R"(["","c"])"}, "one\ntwo"},
      {"p one ms later wins",
       line("A", "", "a", "one") + line("B", "", "b", "two") + R{"l", "A", "p", 11, R"(["","c"])"}, "two\none"},
      {"o equal to the placement is ignored",
       line("A", "", "a", "one") + line("B", "", "b", "two") + R{"l", "A", "o", 10, q("c")}, "one\ntwo"},
      {"o later wins", line("A", "", "a", "one") + line("B", "", "b", "two") + R{"l", "A", "o", 11, q("c")},
       "two\none"},
      {"children follow their task",
       task("T", "", "a", "do") + line("N", "T", "a", "  note", "") + line("P", "", "b", "after"),
       "- [ ] do\n  note\nafter"},
      {"an orphan under a plain line goes last without its indent, after a gap",
       line("P", "", "a", "para") + line("O", "P", "a", "orphan", "    ") + line("Z", "", "b", "last"),
       "para\nlast\n\norphan"},
      {"no gap after a blank line", line("P", "", "a", "para") + line("B", "", "b", "") +
                                        line("O", "P", "a", "orphan", "  "),
       "para\n\norphan"},
      {"an orphaned task line gets no gap", line("P", "", "a", "para") + task("O", "P", "a", "t", "  "),
       "para\n- [ ] t"},
      {"an orphan's children lose the same width",
       line("P", "", "a", "para") + task("O", "gone", "a", "top", "  ") + task("C", "O", "a", "child", "    "),
       "para\n- [ ] top\n  - [ ] child"},
      {"a cycle is cut at the greater uid",
       task("A", "B", "a", "a", "  ") + task("B", "A", "a", "b", "  "), "- [ ] b\n- [ ] a"},
      {"gone false keeps a line", line("A", "", "a", "one") + R{"l", "A", "gone", 12, "false"}, "one"},
      {"gone null removes a line", line("A", "", "a", "one") + line("B", "", "b", "two") +
                                       R{"l", "A", "gone", 12, "null"},
       "two"},
      {"gone stamped 0 is ignored", line("A", "", "a", "one") + R{"l", "A", "gone", 0, "true"}, "one"},
      {"bad JSON in gone counts as null", line("A", "", "a", "one") + R{"l", "A", "gone", 5, "{"}, ""},
      {"a line following a live task shows",
       task("T", "", "a", "t") + line("N", "", "b", "note") + R{"l", "N", "gone", 12, q("T")}, "- [ ] t\nnote"},
      {"a line following a gone task goes with it",
       task("T", "", "a", "t") + R{"t", "T", "gone", 12, "true"} + line("N", "", "b", "note") +
           R{"l", "N", "gone", 12, q("T")},
       ""},
      {"a purged task is dead",
       task("T", "", "a", "t") + R{"t", "T", "drop", 12, R"(["2024-05-01",1,"",null,null,0,"",[]])"}, ""},
      {"without s a line is not live", std::vector<R>{{"l", "A", "at", 10, R"(["2024-05-01","","a"])"}}, ""},
      {"done task with the mark", task("T", "", "a", "word", "  X") + R{"t", "T", "done", 10, "1700000000"},
       "  - [X] word"},
      {"several marks are all stripped", task("T", "", "a", "word", "XX") + R{"t", "T", "done", 10, "1"},
       "- [X] word"},
      {"done task without the mark", task("T", "", "a", "word") + R{"t", "T", "done", 10, "1"}, "- [x] word"},
      {"open task keeps its box", task("T", "", "a", "word", "X"), "- [ ] word"},
      {"done null is not done", task("T", "", "a", "word") + R{"t", "T", "done", 10, "null"}, "- [ ] word"},
      {"end line", line("A", "", "a", "one") + line(end, "", "~", ""), "one\n"},
      {"an end line alone is nothing", line(end, "", "~", ""), ""},
      {"a line homed elsewhere shows under its parent here",
       task("T", "", "a", "t") + line("N", "T", "a", "  x", "", "l", "2024-05-09"), "- [ ] t\n  x"},
      {"a task line that no longer reads as a task moves to the top",
       line("F", "", "a", "```") + task("T", "", "b", "inside"), "- [ ] inside\n\n```"},
  };
  for (const Case& c : cases) {
    put_all(store.db(), c.regs);
    EXPECT_EQ(rebuilt(store.db()), c.expected) << c.name;
  }
}

TEST(DayLines, DepthLimit) {
  TempStore store;
  put_all(store.db(), chain(66));
  state::LineCache cache(store.db());
  auto lines = state::day_lines(cache, kDay);
  ASSERT_TRUE(lines.ok());
  // Fatal because the checks below index up to element 65.
  ASSERT_EQ(lines->size(), 66u);
  // c064 would have 64 ancestors: it becomes a top-level orphan after the
  // properly placed chain, and c065 stays nested under it at depth 1.
  EXPECT_EQ((*lines)[63].uid, "c063");
  EXPECT_EQ((*lines)[64].uid, "c064");
  EXPECT_EQ((*lines)[64].text, "- [ ] 64");
  // c065 was stored with 130 spaces and c064 with 128; cutting c064 loose takes 128 off both,
  // which leaves two here.
  EXPECT_EQ((*lines)[65].text, "  - [ ] 65");
  auto parent = state::parent_of(cache, "c065");
  ASSERT_TRUE(parent.ok());
  EXPECT_EQ(*parent, "c064");
  // The "at" register of c064 still names c063, but the parent reported is the one after the depth
  // cut, so there is none.
  EXPECT_FALSE(*state::parent_of(cache, "c064"));
  EXPECT_EQ(*state::day_of(cache, "c065"), kDay);
}

TEST(DayLines, GapLineIsNotAddedTwice) {
  TempStore store;
  const std::string gap = state::gap_uid(kDay);
  put_all(store.db(), line("F", "", "a", "```") + task("T", "", "b", "inside") + line(gap, "", "0", ""));
  EXPECT_EQ(rebuilt(store.db()), "- [ ] inside\n\n```");
  // An orphan's own gap line, when it exists, stands in for the blank.
  put_all(store.db(), line("P", "", "a", "para") + line("O", "P", "a", "orphan") + line(state::gap_uid("O"), "", "0", ""));
  // The gap line of O is an ordinary top-level line with key "0", which sorts before "a". The
  // blank therefore shows first, and no second one is added before the orphan.
  EXPECT_EQ(rebuilt(store.db()), "\npara\norphan");
}

TEST(DayLines, RegisterValuesReadAlikeInEveryForm) {
  // Compact values without escapes are read directly, every other form by
  // the JSON parser: both must give the same unit, whichever day read it.
  struct Case {
    const char* name;
    std::string at, s, in;
    // An unreadable "at" means no unit at all. With a good "at" but an unreadable "s" the unit
    // exists, keeps its order key and is not live.
    bool exists, live;
    std::string text, indent, order;
  };
  const std::string at = "[" + q(kDay) + ",\"\",\"a\"]";
  const std::vector<Case> cases = {
      {"compact", at, q("hello"), q("  "), true, true, "hello", "  ", "a"},
      {"spaced array", "[ " + q(kDay) + " , \"\" , \"b\" ]", q("x"), q(""), true, true, "x", "", "b"},
      {"spaced string", at, " \"hi\" ", R"("\t")", true, true, "hi", "\t", "a"},
      {"escapes", at, R"("say \"hi\" \u00e9\\")", R"("\t")", true, true, "say \"hi\" \u00e9\\", "\t", "a"},
      {"non-ASCII", at, q("za\u017c\u00f3\u0142\u0107"), q(""), true, true, "za\u017c\u00f3\u0142\u0107", "", "a"},
      {"broken UTF-8", at, "\"a\xff\"", q(""), true, false, "", "", "a"},
      {"raw control character", at, "\"a\tb\"", "\"\t\"", true, false, "", "", "a"},
      {"trailing text", at, "\"abc\"x", q(""), true, false, "", "", "a"},
      {"a number as text", at, "5", "7", true, false, "", "", "a"},
      {"two places only", "[" + q(kDay) + ",\"\"]", q("x"), q(""), false, false, "", "", ""},
      {"a place that is no text", "[" + q(kDay) + ",\"\",3]", q("x"), q(""), false, false, "", "", ""},
      {"unclosed", "[" + q(kDay) + ",\"\",\"a\"", q("x"), q(""), false, false, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempStore store;
    put_all(store.db(), {{"l", "U", "at", 10, c.at}, {"l", "U", "s", 10, c.s}, {"l", "U", "in", 10, c.in}});
    // Reads the same registers twice, once for the single uid and once after loading the whole
    // day. The cache is made anew each time, or the second pass could answer from what the first
    // had read.
    for (bool whole_day : {false, true}) {
      state::LineCache cache(store.db());
      if (whole_day) {
        ASSERT_TRUE(state::read_day_units(cache, kDay).ok());
      }
      auto unit = state::unit_of(cache, "U");
      ASSERT_TRUE(unit.ok());
      ASSERT_EQ(unit->has_value(), c.exists);
      // There is no unit to dereference, and the empty expected fields of such a case are
      // placeholders.
      if (!c.exists) continue;
      EXPECT_EQ((*unit)->live, c.live);
      EXPECT_EQ((*unit)->text, c.text);
      EXPECT_EQ((*unit)->indent, c.indent);
      EXPECT_EQ((*unit)->order, c.order);
      EXPECT_EQ((*unit)->day, kDay);
    }
  }
}

// T is placed on the 2nd while N, nested under it, has the 1st as its own day; asking about T
// alone must yield both days.
TEST(DayLines, TouchedDaysFollowLinesUnderAMovedTask) {
  TempStore store;
  put_all(store.db(), task("T", "", "a", "t", "", std::string("2024-05-02")) + line("N", "T", "a", "  x", "", "l", kDay));
  state::LineCache cache(store.db());
  std::set<std::string> days;
  ASSERT_TRUE(state::touched_days(cache, "T", days).ok());
  EXPECT_EQ(days, (std::set<std::string>{"2024-05-01", "2024-05-02"}));
}

TEST(SplitLine, Table) {
  struct Split {
    const char* line;
    bool task;
    const char* indent;
    const char* text;
  };
  // A capital X moves to the end of the indent, so that it can be restored later; a lowercase x is
  // the default mark and leaves no trace. When the line is not a task, its box stays in the text
  // untouched.
  const Split cases[] = {
      {"  - [X] word", true, "  X", "- [ ] word"},
      {"\t- [x] word", true, "\t", "- [ ] word"},
      {"- [ ] word", true, "", "- [ ] word"},
      {"  - [X] plain", false, "  ", "- [X] plain"},
      {"no box", true, "", "no box"},
      {"", false, "", ""},
      {" \t x", false, " \t ", "x"},
  };
  for (const Split& c : cases) {
    auto [indent, text] = state::split_line(c.line, c.task);
    EXPECT_EQ(indent, c.indent) << c.line;
    EXPECT_EQ(text, c.text) << c.line;
  }
}

TEST(SplitLine, LongIndentKeepsTheRestInTheText) {
  const std::string line = std::string(450, ' ') + "- [X] deep";
  auto [indent, text] = state::split_line(line, true);
  // The indent holds 400 characters including the mark: 399 spaces plus X. The other 51 of the 450
  // spaces stay at the front of the text, and rendering joins them again.
  EXPECT_EQ(indent, std::string(399, ' ') + "X");
  EXPECT_EQ(text, std::string(51, ' ') + "- [ ] deep");
  state::Unit u;
  u.task = true;
  u.done = true;
  u.indent = indent;
  u.text = text;
  EXPECT_EQ(state::render_line(u), line);
}

TEST(SplitLine, RoundTripsThroughRender) {
  const char* lines[] = {"  - [X] a", "- [x] b", "\t- [ ] c", "plain [x] text", "- [ ] [x] twice"};
  for (const char* l : lines) {
    const std::string s(l);
    const bool is_task = s.find("- [") != std::string::npos;
    auto [indent, text] = state::split_line(s, is_task);
    state::Unit u;
    u.task = is_task;
    // Any checked box in the line sets this, even in the plain line, which must still come back
    // unchanged because it is not a task.
    u.done = s.find("[x]") != std::string::npos || s.find("[X]") != std::string::npos;
    u.indent = indent;
    u.text = text;
    // Here the checked box belongs to the text after an open one, so the search above would
    // wrongly call the task done.
    if (is_task && s.find("- [ ] [x]") != std::string::npos) u.done = false;
    EXPECT_EQ(state::render_line(u), s) << l;
  }
}

TEST(SplitBox, OnlyTheFirstBracketIsTried) {
  auto box = state::split_box("- [x] a");
  ASSERT_TRUE(box);
  // The head keeps the opening bracket and the tail starts with the closing one, so head, mark and
  // tail joined give the line again.
  EXPECT_EQ(box->head, "- [");
  EXPECT_EQ(box->mark, 'x');
  EXPECT_EQ(box->tail, "] a");
  // The first bracket encloses two characters and fails; the valid box after it is not looked for.
  EXPECT_FALSE(state::split_box("[ab] [x]"));
  EXPECT_FALSE(state::split_box("no"));
  EXPECT_FALSE(state::split_box("ends ["));
}

TEST(TaskLineNumbers, CountLineBreaksBeforeEachTask) {
  const std::string text = "head\n- [ ] a\n  - [x] b\n\npara\n- [ ] c";
  // Numbers start at 0: "head" is 0, the first two tasks are 1 and 2, the blank line and "para"
  // take 3 and 4, and the last task is 5.
  EXPECT_EQ(state::task_line_numbers(text, md::tasks(text)), (std::set<std::size_t>{1, 2, 5}));
}

}  // namespace day_lines_test
}  // namespace
