/*
 * Checks the page edits and the label cleaner against tables of literal input and output. Rows of
 * Tick and Retitle feed the two parameterised fixtures, which pass the fields to md::set_done and
 * md::set_label and compare the whole returned page, so a lost "\r" or a disturbed neighbour fails
 * just as a wrong checkbox does. The label cleaner is covered by two plain tests that loop over
 * typed strings. No state passes from one case to another, so rows can be added or reordered
 * freely.
 */
#include "core/md/md_edit.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/md/md.h"

namespace md {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Retitled. PrintToString quotes and escapes the strings, which makes "\r\n" and "\n"
// distinguishable in a failure message.
void PrintTo(const Retitled& r, std::ostream* os) {
  *os << testing::PrintToString(r.page) << " at " << r.index << " reading "
      << testing::PrintToString(r.text);
}

}  // namespace md

namespace {

// Rows fill this aggregate by position, so reordering the fields means reordering the values in
// both tables below.
struct Tick {
  // Becomes part of the GoogleTest name: letters and digits, unique within its instantiation.
  const char* name;
  std::string page;
  // Zero-based count over the page's tasks, nested ones included: in NestedListSortsInside P is 0
  // and "a" is 1. It may be stale: AlreadyDoneElsewhereUnchanged passes 1 for B, which is task 0,
  // and the text still finds it.
  std::size_t index;
  std::string text;
  bool done;
  // nullopt stands for a task that was not found; a task already in the wanted state expects the
  // same page back instead.
  std::optional<std::string> want;
};

class SetDone : public testing::TestWithParam<Tick> {};

TEST_P(SetDone, GivesThePage) {
  const Tick& c = GetParam();
  EXPECT_EQ(md::set_done(c.page, c.index, c.text, c.done), c.want);
}

// The prefix has to differ from the other instantiation of this fixture. In
// TwoItemsOnOneLineOnlyFlip the line of A also holds the outer bullet, so moving that line would
// carry the bullet along; the expected page therefore changes just the box.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetDone,
    testing::Values(
        Tick{"TickMovesToBottom", "- [ ] A\n- [ ] B\n- [ ] C\n", 1, "B", true,
             "- [ ] A\n- [ ] C\n- [x] B\n"},
        Tick{"UntickGoesBeforeDone", "- [ ] A\n- [x] B\n- [x] C\n", 2, "C", false,
             "- [ ] A\n- [ ] C\n- [x] B\n"},
        Tick{"UntickWithoutDoneKeepsPlace", "- [ ] A\n- [X] B\n- [ ] C\n", 1, "B", false,
             "- [ ] A\n- [ ] B\n- [ ] C\n"},
        Tick{"NumberedOnlyFlips", "1. [ ] A\n2. [ ] B\n", 0, "A", true, "1. [x] A\n2. [ ] B\n"},
        Tick{"NestedLinesMoveAlong", "- [ ] A\n  - [ ] a1\n- [ ] B\n", 0, "A", true,
             "- [ ] B\n- [x] A\n  - [ ] a1\n"},
        Tick{"NoFinalLineBreak", "- [ ] A\n- [ ] B", 0, "A", true, "- [ ] B\n- [x] A"},
        Tick{"AlreadyDoneUnchanged", "- [ ] A\n- [x] B\n", 1, "B", true, "- [ ] A\n- [x] B\n"},
        Tick{"AlreadyDoneElsewhereUnchanged", "- [x] B\n- [ ] A\n", 1, "B", true,
             "- [x] B\n- [ ] A\n"},
        Tick{"UnknownTextIsNone", "- [ ] A\n", 0, "Z", true, std::nullopt},
        Tick{"CapitalXBecomesLowerWhenUnticked", "1. [X] Call Ann\n", 0, "Call Ann", false,
             "1. [ ] Call Ann\n"},
        Tick{"CrlfKeptByteForByte", "- [ ] A\r\n- [ ] B\r\n\r\nafter\r\n", 0, "A", true,
             "- [ ] B\r\n- [x] A\r\n\r\nafter\r\n"},
        Tick{"QuotedListSorts", "> - [ ] A\n> - [ ] B\n", 0, "A", true, "> - [ ] B\n> - [x] A\n"},
        Tick{"TextAfterListStays", "- [ ] A\n- [ ] B\n\nNotes\n", 0, "A", true,
             "- [ ] B\n- [x] A\n\nNotes\n"},
        Tick{"NestedListSortsInside", "- [ ] P\n  - [ ] a\n  - [ ] b\n- [ ] Q\n", 1, "a", true,
             "- [ ] P\n  - [ ] b\n  - [x] a\n- [ ] Q\n"},
        Tick{"NearestOfTwoSameTexts", "- [ ] X\n- [ ] Y\n- [ ] X\n", 2, "X", true,
             "- [ ] X\n- [ ] Y\n- [x] X\n"},
        Tick{"TwoItemsOnOneLineOnlyFlip", "- - [ ] A\n  - [ ] B\n", 0, "A", true,
             "- - [x] A\n  - [ ] B\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Sorts that used to change the page beyond the order of its items.
INSTANTIATE_TEST_SUITE_P(
    Faults, SetDone,
    testing::Values(
        // Moved below the empty item, the paragraph above would become a heading.
        Tick{"NoSetextHeadingMade", "a\n- [ ] t\n-\n", 0, "t", true, "a\n- [x] t\n-\n"},
        Tick{"StaysInItsSection", "- [ ] A\n- [ ] B\n  ```\n## Evening\n- [ ] C\n", 0, "A", true,
             "- [ ] B\n  ```\n- [x] A\n## Evening\n- [ ] C\n"},
        Tick{"CrlfLastItemWithoutLineBreak", "- [ ] A\r\n- [ ] B", 0, "A", true, "- [ ] B\r\n- [x] A"},
        Tick{"CrlfUntickLastItem", "- [x] A\r\n- [x] B", 1, "B", false, "- [ ] B\r\n- [x] A"},
        // A lone "\r" ends the empty item's line: the heading after it is no
        // part of the item, and the ticked task goes to the bottom of its
        // list, under its own heading.
        Tick{"LoneCrBeforeAHeading", "## Morning\n- [ ] Call Ann\n-\r## Evening\n- [ ] Read\n", 0, "Call Ann", true,
             "## Morning\n-\r- [x] Call Ann\n## Evening\n- [ ] Read\n"},
        Tick{"LoneCrEndsEveryLine", "- [ ] A\r- [ ] B\r\rafter\r", 0, "A", true, "- [ ] B\r- [x] A\r\rafter\r"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Retitle {
  const char* name;
  std::string page;
  std::size_t index;
  // Plain text as the page reads it, without markup: "Old **bold** text" is named "Old bold text",
  // and a text over two lines is joined by a space.
  std::string text;
  // Markdown source, written into the page as it is: "B *now*" keeps its asterisks there, while
  // the expected plain text is "B now".
  std::string new_text;
  std::optional<md::Retitled> want;
};

class SetLabel : public testing::TestWithParam<Retitle> {};

TEST_P(SetLabel, GivesThePage) {
  const Retitle& c = GetParam();
  EXPECT_EQ(md::set_label(c.page, c.index, c.text, c.new_text), c.want);
}

// The refused rows each alter more than one text: "X\n- [ ] Y" adds a task, "X\n```" opens a fence
// that would swallow B, and "X\n\nY" puts Y outside the task's first paragraph.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetLabel,
    testing::Values(
        Retitle{"LabelsGoWithText", "- [ ] Call Ann #work", 0, "Call Ann #work", "Call Bob",
                md::Retitled{"- [ ] Call Bob", 0, "Call Bob"}},
        Retitle{"MarkupAndSpacesReplaced", "- [ ]   Old **bold** text\n", 0, "Old bold text", "New",
                md::Retitled{"- [ ] New\n", 0, "New"}},
        Retitle{"NestedListStays", "- [x] A\n  - [ ] a1\n", 0, "A", "B *now*",
                md::Retitled{"- [x] B *now*\n  - [ ] a1\n", 0, "B now"}},
        Retitle{"TwoLineTextReplaced", "* [ ] one\n  two\n- [ ] next\n", 0, "one two", "three",
                md::Retitled{"* [ ] three\n- [ ] next\n", 0, "three"}},
        Retitle{"CrlfAfterTextStays", "- [ ] A\r\n- [ ] B\r\n", 1, "B", "C",
                md::Retitled{"- [ ] A\r\n- [ ] C\r\n", 1, "C"}},
        Retitle{"NotFound", "- [ ] A\n", 0, "B", "C", std::nullopt},
        Retitle{"NewItemRefused", "- [ ] A\n- [ ] B\n", 0, "A", "X\n- [ ] Y", std::nullopt},
        Retitle{"CodeFenceRefused", "- [ ] A\n- [ ] B\n", 0, "A", "X\n```", std::nullopt},
        Retitle{"ParagraphBreakRefused", "- [ ] A\n", 0, "A", "X\n\nY", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A single prefix goes, so "- - Buy" keeps its second dash. "* [x] Buy" loses just the bullet,
// whereas "- [X] Done" loses bullet and box together.
TEST(CleanLabel, TakesOffOneKnownPrefix) {
  struct Case {
    std::string typed, want;
  } cases[] = {
      {"  - [ ]   Buy   milk  ", "Buy milk"},
      {"- [ ]", ""},
      {"[ ] x", "x"},
      {"* [x] Buy", "[x] Buy"},
      {"+ Buy", "+ Buy"},
      {"1. Buy", "1. Buy"},
      {"- - Buy", "- Buy"},
      {"- [X] Done", "Done"},
      {"* Buy", "Buy"},
      {"", ""},
      {"\t\n ", ""},
      {"a\u00A0\u2003b\r\nc", "a b c"},
      {"-", ""},
  };
  // The typed text is added to the message because all rows fail on the same source line.
  for (const Case& c : cases) EXPECT_EQ(md::clean_label(c.typed), c.want) << c.typed;
}

// Control characters that are not white space, and bytes that are not
// UTF-8, become U+FFFD, as the page reads them; white space controls stay
// spaces.
TEST(CleanLabel, ControlCharactersBecomeTheReplacementCharacter) {
  using namespace std::string_literals;
  // Rows holding "\0" need the s suffix: built from a plain literal, the string would end at the
  // NUL and "A\0B" would test just "A".
  struct Case {
    std::string typed, want;
  } cases[] = {
      {"A\0B"s, "A\uFFFDB"},
      {"\0"s, "\uFFFD"},
      {"red \x1b[31mtext", "red \uFFFD[31mtext"},
      {"bell\x07\x7f", "bell\uFFFD\uFFFD"},
      {"c1 \u009b and \u0085 next line", "c1 \uFFFD and next line"},
      {"tab\there\vand\fform", "tab here and form"},
      {"caf\xe9", "caf\uFFFD"},
      {"- [ ] \x01task", "\uFFFDtask"},
      {"Zażółć gęślą", "Zażółć gęślą"},
  };
  for (const Case& c : cases) EXPECT_EQ(md::clean_label(c.typed), c.want) << c.typed;
}

}  // namespace
