/*
 * Checks the block moves with tables of pages: each parameterized case hands one page to take,
 * insert_block_at or insert_under and compares the whole answer, with nullopt standing for a
 * refusal. Plain tests cover line_end_after, cut, the translated messages and a block whose end
 * the trim would change. Task indexes count from 0 in reading order, nested tasks included. The
 * current language is state outside the tests, so the test that switches it puts English back.
 */
#include "core/md/md_move.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/base/l10n.h"
#include "core/md/md.h"

namespace md {

// GoogleTest finds this overload through the argument's namespace, so it has to stay in md next to
// Taken and not in the unnamed namespace below. PrintToString writes line breaks and carriage
// returns as escapes, so a failure that differs only in a line ending can be read.
void PrintTo(const Taken& t, std::ostream* os) {
  *os << "rest " << testing::PrintToString(t.rest) << ", block " << testing::PrintToString(t.block);
}

// Shows the index too, because a case can fail on it while the page is right.
void PrintTo(const Inserted& in, std::ostream* os) {
  *os << testing::PrintToString(in.page) << " at " << in.index;
}

}  // namespace md

namespace {

TEST(LineEndAfter, SkipsTrailingBlanks) {
  // The trim goes back from 9 to 7, the end of "A"; the line break at 7 gives 8, and the two blank
  // lines stay outside.
  EXPECT_EQ(md::line_end_after("- [ ] A\n\n\nB", 0, 9), 8u);
  EXPECT_EQ(md::line_end_after("- [ ] A", 0, 7), 7u);
  // The carriage return is trimmed as white space, so the search starts at 7, finds the line feed
  // at 8 and answers 9: both bytes of the ending fall on the same side.
  EXPECT_EQ(md::line_end_after("- [ ] A\r\nB", 0, 9), 9u);
  // An end beyond the page is allowed and counts as the page's length.
  EXPECT_EQ(md::line_end_after("abc", 2, 99), 3u);
  EXPECT_EQ(md::line_end_after("", 0, 0), 0u);
}

struct TakeCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores and must
  // be unique within its instantiation.
  const char* name;
  std::string page;
  std::size_t index;
  std::string text;
  std::optional<md::Taken> want;
};

class Take : public testing::TestWithParam<TakeCase> {};

TEST_P(Take, GivesRestAndBlock) {
  const TakeCase& c = GetParam();
  // Compares optionals, so a refusal is checked like any other answer, and rest and block must
  // match byte for byte.
  EXPECT_EQ(md::take(c.page, c.index, c.text), c.want);
}

// The tasks' indexes are A 0, B 1, b1 2 and C 3.
const std::string kNested = "- [ ] A\n- [ ] B\n  - [ ] b1\n- [ ] C\n";

// A nested block loses its task's own indentation on its lines: "    more" under a task indented
// by two comes out as "  more". Only the last line feed is dropped from a block, so with CRLF its
// last line still ends in a carriage return, while a blank CRLF line inside a nested block comes
// out empty. The blank line after a block stays in the page, which is why one rest begins with a
// line break.
INSTANTIATE_TEST_SUITE_P(
    Cases, Take,
    testing::Values(
        TakeCase{"WithSubtask", kNested, 1, "B",
                 md::Taken{"- [ ] A\n- [ ] C\n", "- [ ] B\n  - [ ] b1"}},
        TakeCase{"NestedComesOutTopLevel", kNested, 2, "b1",
                 md::Taken{"- [ ] A\n- [ ] B\n- [ ] C\n", "- [ ] b1"}},
        TakeCase{"NestedWithContinuation", "- [ ] B\n  - [ ] b1\n    more\n- [ ] C\n", 1, "b1 more",
                 md::Taken{"- [ ] B\n- [ ] C\n", "- [ ] b1\n  more"}},
        TakeCase{"QuotedRefused", "> - [ ] quoted\n", 0, "quoted", std::nullopt},
        TakeCase{"TabRefused", "- [ ] P\n\t- [ ] c\n", 1, "c", std::nullopt},
        TakeCase{"NotFound", kNested, 0, "Z", std::nullopt},
        TakeCase{"DoneStateNotAsked", "- [x] A\n- [ ] B\n", 0, "A",
                 md::Taken{"- [ ] B\n", "- [x] A"}},
        TakeCase{"LastWithoutLineBreak", "- [ ] A\n- [ ] B", 1, "B",
                 md::Taken{"- [ ] A\n", "- [ ] B"}},
        TakeCase{"CarriageReturnsStay", "- [ ] A\r\n  more\r\n- [ ] B\r\n", 0, "A more",
                 md::Taken{"- [ ] B\r\n", "- [ ] A\r\n  more\r"}},
        TakeCase{"ContinuationAndParagraph", "- [ ] A\n  line two\n\n  para\n\nafter\n", 0, "A line two",
                 md::Taken{"\nafter\n", "- [ ] A\n  line two\n\n  para"}},
        TakeCase{"NumberedItem", "1. [ ] A\n2. [ ] B\n", 1, "B",
                 md::Taken{"1. [ ] A\n", "2. [ ] B"}},
        TakeCase{"BlankCrlfLineOfNestedBlockEmptied",
                 "- [ ] P\r\n  - [ ] A\r\n\r\n    para\r\n- [ ] Q\r\n", 1, "A",
                 md::Taken{"- [ ] P\r\n- [ ] Q\r\n", "- [ ] A\r\n\n  para\r"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A list item whose last block is a code fence never closed ends at its
// own last line: the next item, a heading or a paragraph is not part of it.
TEST(Cut, ItemEndingInOpenFenceTakesNothingAfterIt) {
  // Each row runs through both cut and take, so want is the page that both must leave. In the last
  // row the unindented fence does not close the item's fence; it starts a block of its own after
  // the item and so stays.
  struct Case {
    std::string page;
    std::size_t index;
    std::optional<std::string> want;
  } cases[] = {
      {"# Day\n\n- [ ] Fix script\n  ```\n  rm -rf build\n- [ ] Call Ann\n- [ ] Buy milk\n", 0,
       "# Day\n\n- [ ] Call Ann\n- [ ] Buy milk\n"},
      {"- [ ] A\n  ```\n## Evening\n- [ ] B\n", 0, "## Evening\n- [ ] B\n"},
      {"- [ ] A\n  ~~~\n  x\nafter\n", 0, "after\n"},
      {"- [ ] A\n  <!--\n  -->\n- [ ] B\n", 0, "- [ ] B\n"},
      {"- [ ] A\n  ```\n```\n- [ ] B\n", 0, "```\n- [ ] B\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::size_t> one = {c.index};
    EXPECT_EQ(md::cut(c.page, one), c.want) << c.page;
    // take looks a task up by its text as well as its index, so the text is read from the page
    // instead of being repeated in each row.
    auto taken = md::take(c.page, c.index, md::tasks(c.page).at(c.index).text);
    // Stops the test on a refusal, since the next line reads through the optional.
    ASSERT_TRUE(taken.has_value()) << c.page;
    EXPECT_EQ(taken->rest, c.want) << c.page;
  }
}

TEST(Cut, RemovesBlocks) {
  std::string page = "- [ ] A\n- [ ] B\n  - [ ] b1\n- [ ] C\n";
  // b1 lies inside B's block, so the two stretches overlap and must be removed as one.
  std::vector<std::size_t> parent_then_child = {1, 2};
  EXPECT_EQ(md::cut(page, parent_then_child), "- [ ] A\n- [ ] C\n");
  // The same pair reversed: the result must not depend on the order of the indexes.
  std::vector<std::size_t> child_then_parent = {2, 1};
  EXPECT_EQ(md::cut(page, child_then_parent), "- [ ] A\n- [ ] C\n");
  // One bad index refuses the whole call; it is not skipped.
  std::vector<std::size_t> out_of_range = {7};
  EXPECT_EQ(md::cut("- [ ] A\n- [ ] B\n- [ ] C\n", out_of_range), std::nullopt);
  // Indexes name tasks of the page as passed in: 3 is C, even though A goes as well and would
  // shift it to 2.
  std::vector<std::size_t> two = {3, 0};
  EXPECT_EQ(md::cut(page, two), "- [ ] B\n  - [ ] b1\n");
  // Nothing to cut is a success that gives the page back unchanged, not a refusal.
  std::vector<std::size_t> none;
  EXPECT_EQ(md::cut(page, none), page);
  std::vector<std::size_t> quoted = {0};
  EXPECT_EQ(md::cut("> - [ ] q\n", quoted), std::nullopt);
}

struct InsertCase {
  const char* name;
  std::string page;
  std::string block;
  // The index counts all tasks of the new page, so in LastFittingList the block lands at 2, after
  // A and B, although it is only the second task of its list.
  std::optional<md::Inserted> want;
};

class InsertBlockAt : public testing::TestWithParam<InsertCase> {};

TEST_P(InsertBlockAt, GivesPageAndIndex) {
  const InsertCase& c = GetParam();
  EXPECT_EQ(md::insert_block_at(c.page, c.block), c.want);
}

// The cases follow the choice of place: into the last fitting list before its done tasks, else at
// the end after a blank line, else on top. A numbered list does not fit a bulleted block, so that
// block is appended. In BlockWouldSwallowPageRefused the page ends in an open fence, which rules
// out the end, and the block ends in one too, which rules out the top.
INSTANTIATE_TEST_SUITE_P(
    Cases, InsertBlockAt,
    testing::Values(
        InsertCase{"BeforeDone", "# Day\n\n- [ ] A\n- [x] B\n", "- [ ] N",
                   md::Inserted{"# Day\n\n- [ ] A\n- [ ] N\n- [x] B\n", 1}},
        InsertCase{"TakesListBullet", "* [ ] A\n", "- [ ] N\n", md::Inserted{"* [ ] A\n* [ ] N\n", 1}},
        InsertCase{"EmptyPage", "", "- [ ] N", md::Inserted{"- [ ] N\n", 0}},
        InsertCase{"NotesOnly", "Notes only", "- [ ] N", md::Inserted{"Notes only\n\n- [ ] N\n", 0}},
        InsertCase{"EndWithoutLineBreak", "- [ ] A", "- [ ] N", md::Inserted{"- [ ] A\n- [ ] N\n", 1}},
        InsertCase{"BlockWithSubtask", "- [ ] A\n\nEnd\n", "- [ ] N\n  - [ ] n1",
                   md::Inserted{"- [ ] A\n- [ ] N\n  - [ ] n1\n\nEnd\n", 1}},
        InsertCase{"NumberedListIsNoTarget", "1. [ ] A\n", "- [ ] N",
                   md::Inserted{"1. [ ] A\n\n- [ ] N\n", 1}},
        InsertCase{"LastFittingList", "- [ ] A\n\ntext\n\n- [ ] B\n- [x] C\n\nend\n", "- [ ] N",
                   md::Inserted{"- [ ] A\n\ntext\n\n- [ ] B\n- [ ] N\n- [x] C\n\nend\n", 2}},
        InsertCase{"OpenFenceGoesOnTop", "Intro\n\n```\ncode", "- [ ] N",
                   md::Inserted{"- [ ] N\n\nIntro\n\n```\ncode", 0}},
        // On top, A would come to hang under the block.
        InsertCase{"RefusedWhenPageTasksWouldHangUnderIt", "  - [ ] A\n```\nopen", "- [ ] N",
                   std::nullopt},
        // No index could name the block's first task.
        InsertCase{"BlockWithoutTaskRefused", "- [ ] A\n- [x] B\n", "just words", std::nullopt},
        InsertCase{"BlockWouldSwallowPageRefused", "1. [ ] A\n\n```\nopen", "- [ ] N\n```",
                   std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Places where the block used to be swallowed, or to swallow, or to change
// the page around it.
INSTANTIATE_TEST_SUITE_P(
    Faults, InsertBlockAt,
    testing::Values(
        InsertCase{"ParagraphAfterListKeptApart", "- [ ] A\n  ```\n  code\n  ```\nNext paragraph\n",
                   "- [ ] N", md::Inserted{"- [ ] A\n  ```\n  code\n  ```\n- [ ] N\n\nNext paragraph\n", 1}},
        InsertCase{"TableAfterListKeptApart", "- [ ] A\n  ```\n  ```\n| a | b |\n|---|---|\n", "- [ ] N",
                   md::Inserted{"- [ ] A\n  ```\n  ```\n- [ ] N\n\n| a | b |\n|---|---|\n", 1}},
        InsertCase{"IndexNamingNoTaskRefused", "    - [ ] A\n<!--\n", "- [ ] N", std::nullopt},
        InsertCase{"BlockLinkDefinitionDoesNotRelinkPage",
                   "- [ ] A\n- [x] see [foo]\n\n[foo]: http://a\n", "- [ ] N\n\n  [foo]: http://b",
                   md::Inserted{"- [ ] A\n- [x] see [foo]\n\n[foo]: http://a\n\n- [ ] N\n\n  [foo]: http://b\n", 2}},
        InsertCase{"EmptyTaskKeepsItsSpace", "- [ ] A\n", "- [ ] \n", md::Inserted{"- [ ] A\n- [ ] \n", 1}},
        InsertCase{"CrlfPageBeforeDone", "- [ ] A\r\n- [x] B", "- [ ] N\n  - [ ] n",
                   md::Inserted{"- [ ] A\r\n- [ ] N\r\n  - [ ] n\r\n- [x] B", 1}},
        InsertCase{"CrlfPageWithoutFinalLineBreak", "- [ ] A\r\n- [ ] B", "- [ ] N",
                   md::Inserted{"- [ ] A\r\n- [ ] B\r\n- [ ] N\r\n", 2}},
        InsertCase{"CrlfPageAppended", "Notes\r\n", "- [ ] N", md::Inserted{"Notes\r\n\r\n- [ ] N\r\n", 0}},
        InsertCase{"LfPageTakesCrlfBlockAsLf", "- [ ] A\n", "- [ ] N\r\n  more\r", md::Inserted{"- [ ] A\n- [ ] N\n  more\n", 1}},
        InsertCase{"BeforeIndentedDoneAtItsLineStart", "- [ ] A\n - [x] B\n", "- [ ] N",
                   md::Inserted{"- [ ] A\n- [ ] N\n - [x] B\n", 1}},
        InsertCase{"ItemEndingInOpenFenceKeepsTheListTogether", "- [ ] A\n  ```\n- [x] B\n", "- [ ] N",
                   md::Inserted{"- [ ] A\n  ```\n- [ ] N\n- [x] B\n", 1}}),
    [](const auto& info) { return std::string(info.param.name); });

struct UnderCase {
  const char* name;
  std::string page;
  // Counts the tasks of the old page. The new task need not land at parent + 1: with the open
  // child x at 1, z lands at 2.
  std::size_t parent;
  std::string block;
  std::optional<md::Inserted> want;
};

class InsertUnder : public testing::TestWithParam<UnderCase> {};

TEST_P(InsertUnder, GivesPageAndIndex) {
  const UnderCase& c = GetParam();
  EXPECT_EQ(md::insert_under(c.page, c.parent, c.block), c.want);
}

// Without children the indentation is the width of the parent's marker: two spaces under "- ",
// three under "1. ". Existing children decide it otherwise, as with the four spaces in
// AfterLastChild. The block's inner indentation is added on top, so z1 ends up at 2 + 2 = 4, while
// a blank line gets no spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, InsertUnder,
    testing::Values(
        UnderCase{"FirstChild", "- [ ] A\n- [ ] B\n", 0, "- [ ] a1",
                  md::Inserted{"- [ ] A\n  - [ ] a1\n- [ ] B\n", 1}},
        UnderCase{"ChildrenIndentAndBulletBeforeDone", "- [ ] P\n  * [ ] x\n  * [x] y\n", 0,
                  "- [ ] z", md::Inserted{"- [ ] P\n  * [ ] x\n  * [ ] z\n  * [x] y\n", 2}},
        UnderCase{"AfterLastChild", "- [ ] P\n    - [ ] x\n- [ ] Q\n", 0, "- [ ] z\n",
                  md::Inserted{"- [ ] P\n    - [ ] x\n    - [ ] z\n- [ ] Q\n", 2}},
        UnderCase{"NumberedParent", "1. [ ] P\n2. [ ] Q\n", 0, "- [ ] z",
                  md::Inserted{"1. [ ] P\n   - [ ] z\n2. [ ] Q\n", 1}},
        UnderCase{"BlockWithSubtaskAndBlankLine", "- [ ] P\n", 0, "- [ ] z\n\n  - [ ] z1",
                  md::Inserted{"- [ ] P\n  - [ ] z\n\n    - [ ] z1\n", 1}},
        UnderCase{"NoTaskInBlock", "- [ ] A\n", 0, "just words", std::nullopt},
        UnderCase{"ParentOutOfRange", "- [ ] A\n", 1, "- [ ] a1", std::nullopt},
        UnderCase{"WithoutFinalLineBreak", "- [ ] A", 0, "- [ ] a1",
                  md::Inserted{"- [ ] A\n  - [ ] a1\n", 1}},
        UnderCase{"CrlfPage", "- [ ] A\r\n- [ ] B\r\n", 0, "- [ ] a1\n  - [ ] a2",
                  md::Inserted{"- [ ] A\r\n  - [ ] a1\r\n    - [ ] a2\r\n- [ ] B\r\n", 1}},
        UnderCase{"EmptyTaskKeepsItsSpace", "- [ ] A\n", 0, "- [ ] ",
                  md::Inserted{"- [ ] A\n  - [ ] \n", 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MoveRefused, IsTranslated) {
  l10n::set_current(l10n::Lang::English);
  EXPECT_EQ(md::add_refused(), "This day's page can't take a new task cleanly. Add it in Edit.");
  l10n::set_current(l10n::Lang::English);
  EXPECT_EQ(md::move_refused(),
            "This task sits in a spot it can't be moved from cleanly. Move it in Edit.");
  l10n::set_current(l10n::Lang::German);
  // Looks for a single word, so the rest of the German sentence can be reworded without breaking
  // the test.
  EXPECT_NE(md::move_refused().find("Aufgabe"), std::string::npos);
  // The checks above are EXPECT, which carry on after a failure, so this line is reached and later
  // tests get English again.
  l10n::set_current(l10n::Lang::English);
}

// Markdown counts a vertical tab as no white space at a rule's end, the
// trim of a block's end does: "***" plus the tab is a paragraph's last line
// and "***" alone a rule, so trimming would change the task. Such a block is
// refused rather than landing as something else.
TEST(InsertBlock, ABlockTheTrimWouldChangeIsRefused) {
  const std::string block = "- [x] A\n -div>\n***\x0b";
  // Makes sure the block does hold a task; without this, the refusals below could come from a
  // block with no task in it.
  ASSERT_EQ(md::tasks(block).size(), 1u);
  EXPECT_EQ(md::insert_block_at("# Evening\n", block), std::nullopt);
  EXPECT_EQ(md::insert_under("- [ ] parent\n", 0, block), std::nullopt);
  // The same block without the tab is trimmed and lands as itself.
  auto in = md::insert_block_at("# Evening\n", "- [x] A\n -div>\n***\n\n");
  ASSERT_TRUE(in.has_value());
  // The bare rule ends the item and so is not part of the text, while the line before it joins the
  // task with one space.
  EXPECT_EQ(md::tasks(in->page).at(0).text, "A -div>");
}

}  // namespace
