/*
 * Writes a day's page several times, removes tasks, restores an earlier version by number and then
 * checks both the page and the task rows behind it. Row ids are noted while a task is live,
 * because after a restore it matters which row came back, not just which text. The clock is moved
 * by hand between steps, so a removal's time can be told from the restore's.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "core/store/day.h"
#include "core/store/lists.h"
#include "core/store/store.h"
#include "core/testing/days.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {
namespace revisions_test {

using testing_support::live_row;
using testing_support::page_of;
using testing_support::put_day;
using testing_support::task_row;

constexpr std::int64_t kNow = 1'715'335'200;  // 2024-05-10 10:00 UTC
constexpr const char* kDate = "2024-05-10";

// A removal record as the rows keep it.
struct Record {
  std::optional<std::int64_t> dropped_at;
  std::optional<std::string> dropped;
  std::optional<std::int64_t> by, under;
  // Kept apart from dropped_at: a task that an edit took out has removed_at set but no dropped_at,
  // so it has nothing to undo.
  bool removed = false;
  friend bool operator==(const Record&, const Record&) = default;
};

class Revisions : public testing_support::StoreTest {
 protected:
  // The clock takes milliseconds, while kNow and the times in the rows are seconds.
  Revisions() : StoreTest("UTC", kNow * 1000) {}
 public:
  std::int64_t id(const std::string& text) {
    auto row = live_row(s(), kDate, text);
    EXPECT_TRUE(row) << text;
    return row ? row->id : 0;
  }
  Record record(std::int64_t id) {
    auto q = db_.db().prepare_once(
        "SELECT dropped_at, dropped, dropped_by, dropped_under, removed_at IS NOT NULL FROM task WHERE id = ?1");
    q->bind(1, id);
    EXPECT_TRUE(*q->step());
    return {q->opt_int64(0), q->opt_text(1), q->opt_int64(2), q->opt_int64(3), q->int64(4) != 0};
  }
  // Moves now_ along with the clock, so that now_ can be compared with the time a removal stored.
  void later() { clock_.set((now_ += 60) * 1000); }

  std::int64_t now_ = kNow;
};

TEST_F(Revisions, ListAndRead) {
  auto none = s().revisions(kDate);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  ASSERT_TRUE(put_day(s(), kDate, "- [ ] A\n"));
  ASSERT_TRUE(put_day(s(), kDate, "- [ ] A\n- [ ] B\n"));
  ASSERT_TRUE(put_day(s(), kDate, "- [ ] B\n"));
  auto list = s().revisions(kDate);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2U);  // never the current one
  EXPECT_EQ((*list)[0].rev, 2);
  EXPECT_EQ((*list)[1].rev, 1);
  auto one = store::read_revision(db_.db(), kDate, 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->body, "- [ ] A\n");
  EXPECT_EQ(one->at, (*list)[1].at);
  auto gone = store::read_revision(db_.db(), kDate, 9);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "That version is not kept any more.");
  // A day without a row lists every kept revision.
  ASSERT_TRUE(db_.db().run("DELETE FROM day WHERE date = ?1", kDate));
  // With no day row the current number falls back to 0, which no revision has here, so none of the
  // three is left out.
  EXPECT_EQ(s().revisions(kDate)->size(), 3U);
  EXPECT_FALSE(s().revisions("2024-13-01"));
}

TEST_F(Revisions, RestoringTheCurrentTextWritesNothing) {
  ASSERT_TRUE(put_day(s(), kDate, "- [ ] A\n"));
  ASSERT_TRUE(put_day(s(), kDate, "- [ ] B\n"));
  ASSERT_TRUE(put_day(s(), kDate, "- [ ] A\n"));
  const std::string before = testing_support::snapshot(db_.db());
  // Version 1 and the current version 3 have the same body; restore compares the texts, not the
  // numbers, and returns before it touches a row.
  auto day = s().restore_revision(kDate, 1);
  ASSERT_TRUE(day);
  EXPECT_EQ(day->rev, 3);
  EXPECT_EQ(testing_support::snapshot(db_.db()), before);
  auto gone = s().restore_revision(kDate, 42);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "That version is not kept any more.");
  EXPECT_EQ(testing_support::snapshot(db_.db()), before);
}

TEST_F(Revisions, RestoreBringsRemovedTasksBackAndRemovesLaterOnes) {
  ASSERT_TRUE(put_day(s(), kDate, "- [ ] A\n- [ ] B\n"));
  const std::int64_t b = id("B");
  later();
  ASSERT_TRUE(s().remove_task(kDate, 1, "B"));
  later();
  ASSERT_TRUE(put_day(s(), kDate, "- [ ] A\n- [ ] New\n"));
  const std::int64_t fresh = id("New");
  later();
  auto day = s().restore_revision(kDate, 1);
  ASSERT_TRUE(day) << day.error().text();
  EXPECT_EQ(day->body, "- [ ] A\n- [ ] B\n");
  // Each change made a version: 1 the first page, 2 the removal, 3 the page with New, 4 the
  // restore.
  EXPECT_EQ(day->rev, 4);
  EXPECT_EQ(id("B"), b);
  EXPECT_EQ(record(b), (Record{}));
  EXPECT_TRUE(s().fallen(kDate, kDate)->empty());
  // The later task is removed as by an edit, with no undo of its own.
  EXPECT_EQ(record(fresh), (Record{std::nullopt, std::nullopt, std::nullopt, std::nullopt, true}));
}

TEST_F(Revisions, NestedRemovalsStayRemovableOnTheirOwn) {
  ASSERT_TRUE(put_day(s(), kDate, "- [ ] Home\n  - [ ] Paint\n    - [x] Buy brushes\n- [ ] Solo\n"));
  const std::int64_t home = id("Home"), paint = id("Paint"), brushes = id("Buy brushes");
  later();
  ASSERT_TRUE(put_day(s(), kDate, "- [ ] Home\n- [ ] Solo\n"));  // an edit dropped the children...
  later();
  ASSERT_TRUE(put_day(s(), kDate, "- [ ] Home\n  - [ ] Paint\n    - [x] Buy brushes\n- [ ] Solo\n"));
  later();
  // Noted before later() moves now_ on: the split-off records must keep this time, not that of the
  // restore.
  const std::int64_t removed_at = now_;
  ASSERT_TRUE(s().remove_task(kDate, 0, "Home"));  // ...and now the whole block goes
  EXPECT_EQ(page_of(s(), kDate), "- [ ] Solo\n");
  later();
  auto day = s().restore_revision(kDate, 2);  // the version with Home alone
  ASSERT_TRUE(day) << day.error().text();
  EXPECT_EQ(day->body, "- [ ] Home\n- [ ] Solo\n");
  EXPECT_EQ(id("Home"), home);
  EXPECT_EQ(record(home), (Record{}));
  EXPECT_EQ(record(paint), (Record{removed_at, "- [ ] Paint", std::nullopt, home, true}));
  EXPECT_EQ(record(brushes), (Record{removed_at, "- [x] Buy brushes", std::nullopt, paint, true}));
  // Each child is restored under its parent.
  later();
  // Paint goes first, so its child has a live parent to return to.
  ASSERT_TRUE(s().restore_task(paint));
  ASSERT_TRUE(s().restore_task(brushes));
  EXPECT_EQ(page_of(s(), kDate), "- [ ] Home\n  - [ ] Paint\n    - [x] Buy brushes\n- [ ] Solo\n");
}

TEST_F(Revisions, AnOlderRowWithTheSameTextComesBack) {
  // Versions are stamped by the database's own clock; removals by the
  // store's, which here must agree with it.
  now_ = std::time(nullptr);
  clock_.set(now_ * 1000);
  ASSERT_TRUE(put_day(s(), kDate, "- [ ] A\n- [ ] Walk\n"));
  const std::int64_t old_walk = id("Walk");
  later();
  ASSERT_TRUE(s().remove_task(kDate, 1, "Walk"));
  clock_.set((now_ += 3600) * 1000);
  ASSERT_TRUE(put_day(s(), kDate, "- [ ] A\n- [ ] Walk\n- [ ] B\n"));
  const std::int64_t new_walk = id("Walk");
  ASSERT_NE(new_walk, old_walk);
  later();
  auto day = s().restore_revision(kDate, 1);
  ASSERT_TRUE(day) << day.error().text();
  EXPECT_EQ(day->body, "- [ ] A\n- [ ] Walk\n");
  // The older row has the lower id and was dropped after version 1 was stamped, so restore first
  // marks the newer Walk removed and the old text then finds the older row.
  EXPECT_EQ(id("Walk"), old_walk);
  EXPECT_TRUE(task_row(s(), new_walk)->removed_at);
}

}  // namespace revisions_test
}  // namespace
