/*
 * Runs label deletion, renaming and tagging through the Store and compares whole pages, stored
 * lists and task rows afterwards. SetUp stores kPage, whose six tasks mix label words in their own
 * texts with others that must stay. A delete or rename skips a task whose change cannot be proven
 * and goes on, while a tag on one task answers with an error instead.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/store/day.h"
#include "core/store/label_list.h"
#include "core/store/store.h"
#include "core/testing/days.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {
namespace label_rewrite_test {

using testing_support::live_row;
using testing_support::page_of;
using testing_support::put_day;

constexpr std::int64_t kNow = 1'715'335'200;  // 2024-05-10 10:00 UTC
constexpr const char* kDate = "2024-05-10";

// Label words in the places a rewrite must leave alone: a heading, a note
// paragraph under a task, a code span, a link's text and a code block.
constexpr const char* kPage =
    "# Plans #a\n\n"
    "- [ ] Call Ann #a\n"
    "- [ ] #a first\n"
    "- [ ] #a\n"
    "- [ ] Run `make #a` now #a\n"
    "\n"
    "  Note paragraph #a\n"
    "- [ ] See [the docs #a](https://example.org/#a) #A\n"
    "- [x] Done #b\n"
    "\n"
    "```\n#a in code\n```\n";

class LabelRewrite : public testing_support::StoreTest {
 protected:
  LabelRewrite() : StoreTest("UTC", kNow * 1000) {}
  void SetUp() override { ASSERT_TRUE(put_day(s(), kDate, kPage)); }
  std::string stored_list() {
    auto q = db_.db().prepare_once("SELECT value FROM setting WHERE key = 'labels'");
    return *q->step() ? q->text(0) : "(none)";
  }
};

TEST_F(LabelRewrite, DeletingTouchesOnlyTaskTexts) {
  // The row id is taken first, to show later that the rewrite updates the row and does not replace
  // it.
  const auto ann = live_row(s(), kDate, "Call Ann #a")->id;
  // Without #a the third task would have no text, so the page with all edits made at once fails
  // the proof. The tasks are then tried one by one from the last, and only that one keeps its
  // label.
  auto after = s().delete_label("a", true);
  ASSERT_TRUE(after) << after.error().text();
  EXPECT_EQ(page_of(s(), kDate),
            "# Plans #a\n\n"
            "- [ ] Call Ann\n"
            "- [ ] first\n"
            "- [ ] #a\n"
            "- [ ] Run `make #a` now\n"
            "\n"
            "  Note paragraph #a\n"
            "- [ ] See [the docs #a](https://example.org/#a)\n"
            "- [x] Done #b\n"
            "\n"
            "```\n#a in code\n```\n");
  // The task keeps its row, which has its new text.
  EXPECT_EQ(live_row(s(), kDate, "Call Ann")->id, ann);
}

TEST_F(LabelRewrite, RenamingAcrossDaysRewritesEverySpelling) {
  for (int d = 1; d <= 9; ++d)
    ASSERT_TRUE(put_day(s(), "2024-04-0" + std::to_string(d), "- [ ] Task " + std::to_string(d) + " #A\n"));
  ASSERT_TRUE(db_.db().run(R"(INSERT INTO setting(key, value) VALUES('labels', '[{"name":"a","color":"red"}]'))"));
  auto after = s().rename_label("a", "Ab");
  ASSERT_TRUE(after) << after.error().text();
  EXPECT_EQ(page_of(s(), "2024-04-07"), "- [ ] Task 7 #Ab\n");
  EXPECT_EQ(page_of(s(), kDate),
            "# Plans #a\n\n"
            "- [ ] Call Ann #Ab\n"
            "- [ ] #Ab first\n"
            "- [ ] #Ab\n"
            "- [ ] Run `make #a` now #Ab\n"
            "\n"
            "  Note paragraph #a\n"
            "- [ ] See [the docs #a](https://example.org/#a) #Ab\n"
            "- [x] Done #b\n"
            "\n"
            "```\n#a in code\n```\n");
  EXPECT_EQ(stored_list(), R"([{"name":"Ab","color":"red"}])");
  ASSERT_FALSE(after->empty());
  // 14 is the nine April tasks plus the five of kPage that carry #a or #A; all of them are open.
  EXPECT_EQ(after->front(), (labels::Label{"Ab", "red", 14, 14}));
}

TEST_F(LabelRewrite, RenamingIntoALabelATaskHasMergesThem) {
  ASSERT_TRUE(put_day(s(), kDate, "- [ ] Both #a and #b\n- [ ] Only #a\n"));
  ASSERT_TRUE(db_.db().run(R"(INSERT INTO setting(key, value) VALUES('labels', )"
                           R"('[{"name":"b","color":"blue"},{"name":"a","color":"red"}]'))"));
  ASSERT_TRUE(s().rename_label("a", "b"));
  // The first task already has #b, so its #a is removed with one blank instead of being written as
  // a second #b; the other task is simply respelled.
  EXPECT_EQ(page_of(s(), kDate), "- [ ] Both and #b\n- [ ] Only #b\n");
  EXPECT_EQ(stored_list(), R"([{"name":"b","color":"blue"}])");
  // Only the case changes: the entry keeps its place.
  ASSERT_TRUE(s().rename_label("b", "B"));
  // Old and new name are equal in lower case, so edits_for passes over its merging branch;
  // otherwise it would find #b already there and remove it from both tasks.
  EXPECT_EQ(page_of(s(), kDate), "- [ ] Both and #B\n- [ ] Only #B\n");
  EXPECT_EQ(stored_list(), R"([{"name":"B","color":"blue"}])");
}

TEST_F(LabelRewrite, TaggingAddsAtTheEndOrChangesNothing) {
  auto on = s().tag(kDate, 0, "Call Ann #a", "home", true);
  ASSERT_TRUE(on) << on.error().text();
  EXPECT_EQ(on->touched, 0U);
  // The list has no entry named home, so the label is written as typed, after one blank.
  EXPECT_EQ(on->tasks.at(0).text, "Call Ann #a #home");
  // Already there in another case: same page, touched still set.
  const auto rev = on->rev;
  auto again = s().tag(kDate, 0, "Call Ann #a #home", "HOME", true);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->rev, rev);
  EXPECT_EQ(again->touched, 0U);
  // An index that moved still finds a task whose text is unique.
  auto off = s().tag(kDate, 4, "Call Ann #a #home", "a", false);
  ASSERT_TRUE(off) << off.error().text();
  EXPECT_EQ(off->tasks.at(0).text, "Call Ann #home");
}

TEST_F(LabelRewrite, ARewriteThatCannotBeProvenLeavesThePage) {
  const auto before = testing_support::snapshot(db_.db());
  // This is the task whose whole text is #a. Unlike delete_label, which leaves it quietly, tag
  // names a single task, so the failed proof becomes an error.
  auto alone = s().tag(kDate, 2, "#a", "a", false);
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().text(), "That label would change other lines of the note. Change it in Edit.");
  // This fails earlier, when the task is looked up by its text, before any rewrite.
  auto missing = s().tag(kDate, 0, "Nobody", "a", true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "No task \"Nobody\" on that day. It may have been edited or moved.");
  EXPECT_EQ(testing_support::snapshot(db_.db()), before);
}

TEST_F(LabelRewrite, TheDayLimitHolds) {
  std::string big = "- [ ] Grow\n\n";
  while (big.size() < store::kDayLimit - 10) big += "Lorem ipsum dolor sit amet.\n";
  big.resize(store::kDayLimit - 10);
  // The page now has kDayLimit - 9 bytes. Adding " #longer-label" takes 14 more and ends 5 over
  // the limit, so the tag is refused.
  big += "\n";
  ASSERT_TRUE(put_day(s(), kDate, big));
  auto grown = s().tag(kDate, 0, "Grow", "longer-label", true);
  ASSERT_FALSE(grown);
  EXPECT_EQ(grown.error().text(), "This day is too long to save (1 MB limit).");
  std::string huge = "- [ ] Shrink #a\n\n";
  while (huge.size() < store::kDayLimit + 100) huge += "Lorem ipsum dolor sit amet.\n";
  // Plants a page over the limit directly in the table, past the checks of a normal save.
  ASSERT_TRUE(db_.db().run("UPDATE day SET body = ?2 WHERE date = ?1", kDate, huge));
  // The limit for a rewrite is the larger of kDayLimit and the stored size, so a page already too
  // long can still be changed as long as it does not grow; here it loses the 3 bytes of " #a".
  auto shrunk = s().tag(kDate, 0, "Shrink #a", "a", false);
  ASSERT_TRUE(shrunk) << shrunk.error().text();
  EXPECT_EQ(shrunk->tasks.at(0).text, "Shrink");
}

}  // namespace label_rewrite_test
}  // namespace
