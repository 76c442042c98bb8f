/*
 * Runs Store::save against pages that changed after the editor loaded them, and checks the merged
 * text, the revisions written and the base_rev handed back. Each case in the table builds its
 * history in a fresh store: the base page, then an edit or a removal, then the editor's save. A
 * second test covers the refusals, which must leave the database as it was.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/store/day.h"
#include "core/store/store.h"
#include "core/testing/days.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {
namespace save_test {

using testing_support::ClockScope;
using testing_support::LangScope;
using testing_support::page_of;
using testing_support::put_day;
using testing_support::TempStore;
using testing_support::TzScope;

constexpr std::int64_t kNow = 1'715'335'200;  // 2024-05-10 10:00 UTC
constexpr const char* kDate = "2024-05-10";
// The answer's base_rev is the caller's own.
constexpr std::int64_t kCallers = -1;

// An editor loaded `base` (revision 1); meanwhile the stored page became
// `stored` (written as an edit), or lost the task `removed` through the
// remove operation, deleted for good too when `purge`. Then the editor
// saves `mine` against revision `base_rev`.
struct Case {
  const char* name;
  const char* base;
  // Null when no edit came between; the page is then changed by `removed` or not at all.
  const char* stored;
  // Position on the page and text of the task, as remove_task takes them.
  std::optional<std::pair<std::size_t, const char*>> removed;
  bool purge;
  // 1 is the base page. 99 was never kept, so the merge starts from an empty base and tasks from
  // both sides stay.
  std::int64_t base_rev;
  const char* mine;
  const char* want;
  // 2 when the merge differs from the editor's text, which is then kept before the merged page; 1
  // when the page becomes the editor's text; 0 when there is nothing to write.
  std::int64_t revisions;  // revisions the save wrote
  std::int64_t answered;   // the answer's base_rev minus the stored rev, or kCallers
};

// In the first case the save writes the editor's text at rev + 1 and the merged page at rev + 2,
// and answers rev + 1. In the "Secret" case the purged line is taken out of the editor's text
// before the merge; the merge then equals that text, so one revision is written and none of the
// new ones holds the line.
const Case kCases[] = {
    {"check mark on an untouched task", "- [ ] A\n- [ ] B\n- [ ] C\n- [ ] D\n", "- [ ] A\n- [x] B\n- [ ] C\n- [ ] D\n",
     {}, false, 1, "- [ ] A\n- [ ] B\n- [ ] C\n- [ ] D2\n", "- [ ] A\n- [x] B\n- [ ] C\n- [ ] D2\n", 2, 1},
    {"untick of a task the editor left alone, next to its edit", "- [ ] C\n- [x] A\n- [x] B\n",
     "- [ ] C\n- [ ] A\n- [x] B\n", {}, false, 1, "- [ ] C2\n- [x] A\n- [x] B\n", "- [ ] C2\n- [ ] A\n- [x] B\n", 2, 1},
    {"routine task handed out into conflicting lines", "- [ ] A\n- [ ] B\n", "- [ ] A\n- [ ] B\n- [ ] Water plants\n",
     {}, false, 1, "- [ ] A\n- [ ] B\n- [ ] Call Ann\n", "- [ ] A\n- [ ] B\n- [ ] Call Ann\n- [ ] Water plants\n", 2,
     1},
    {"removed task unchanged in the editor", "- [ ] A\n- [ ] B\n- [ ] C\n", nullptr, std::pair{1, "B"}, false, 1,
     "- [ ] A\n- [ ] B\n- [ ] C2\n", "- [ ] A\n- [ ] C2\n", 2, 1},
    {"removed task changed in the editor", "- [ ] A\n- [ ] B\n- [ ] C\n", nullptr, std::pair{1, "B"}, false, 1,
     "- [ ] A\n- [ ] B\n  more about B\n- [ ] C\n", "- [ ] A\n- [ ] B\n  more about B\n- [ ] C\n", 1, 1},
    {"purged task still in the editor's text", "- [ ] A\n- [ ] Secret\n- [ ] C\n", nullptr, std::pair{1, "Secret"},
     true, 1, "- [ ] A\n- [ ] Secret\n- [ ] C\n- [ ] D\n", "- [ ] A\n- [ ] C\n- [ ] D\n", 1, 1},
    {"two identical lines, one purged", "- [ ] A\n- [ ] Dup\n- [ ] Dup\n", nullptr, std::pair{2, "Dup"}, true, 1,
     "- [ ] A\n- [ ] Dup\n- [ ] Dup\n- [ ] E\n", "- [ ] A\n- [ ] Dup\n- [ ] E\n", 1, 1},
    {"a revision no longer kept", "- [ ] A\n", "- [ ] A\n- [ ] B\n", {}, false, 99, "- [ ] A\n- [ ] C\n",
     "- [ ] A\n- [ ] C\n- [ ] B\n", 2, 1},
    {"the editor changed nothing", "- [ ] A\n", "- [ ] A\n- [ ] B\n", {}, false, 1, "- [ ] A\n", "- [ ] A\n- [ ] B\n",
     0, kCallers},
    {"the current revision, unchanged", "- [ ] A\n", nullptr, {}, false, 1, "- [ ] A\n", "- [ ] A\n", 0, 0},
    {"the current revision, changed", "- [ ] A\n", nullptr, {}, false, 1, "- [ ] B\n", "- [ ] B\n", 1, 1},
};

std::int64_t revision_rows(TempStore& db) {
  return db.db().query_int("SELECT count(*) FROM revision WHERE date = ?1", kDate)->value_or(0);
}

TEST(Save, ConcurrentEditors) {
  TzScope tz("UTC");
  LangScope lang(l10n::Lang::English);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ClockScope clock(kNow * 1000);
    TempStore db;
    ASSERT_TRUE(put_day(db.store(), kDate, c.base));
    if (c.stored) {
      ASSERT_TRUE(put_day(db.store(), kDate, c.stored));
    }
    if (c.removed) {
      // Times are set in milliseconds from a value in seconds. The removal comes a minute after
      // the page was written, and the save a minute after that.
      clock.set((kNow + 60) * 1000);
      auto id = db->remove_task(kDate, c.removed->first, c.removed->second);
      ASSERT_TRUE(id) << id.error().text();
      if (c.purge) {
        ASSERT_TRUE(db->purge_task(*id));
      }
    }
    clock.set((kNow + 120) * 1000);
    // Read just before the save, because the steps above leave a different revision number from
    // case to case.
    const std::int64_t rev = db->day(kDate)->rev, before = revision_rows(db);
    auto saved = db->save(kDate, c.base_rev, c.mine);
    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(saved->body, c.want);
    // The stored page is read again, so the answer and what was written are both held to the same
    // text.
    EXPECT_EQ(page_of(db.store(), kDate), c.want);
    EXPECT_EQ(saved->rev, rev + c.revisions);
    // The number and the rows must rise together: a skipped number or a revision without its row
    // fails one of the two checks.
    EXPECT_EQ(revision_rows(db) - before, c.revisions);
    EXPECT_EQ(saved->base_rev, c.answered == kCallers ? c.base_rev : rev + c.answered);
    // This compares with the text exactly as sent, which holds because no case with two revisions
    // purges a task; purged lines would have been taken out of it.
    if (c.revisions == 2) {
      auto mine = store::read_revision(db.db(), kDate, rev + 1);
      ASSERT_TRUE(mine);
      EXPECT_EQ(mine->body, c.mine);
    }
  }
}

TEST(Save, RefusesAMalformedDateAndAnOverlongMerge) {
  // The refusals below are compared by their words, so the language is fixed.
  LangScope lang(l10n::Lang::English);
  TempStore db;
  auto bad = db->save("2024-5-1", 0, "- [ ] A\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "\"2024-5-1\" is not a date. Use YYYY-MM-DD.");
  ASSERT_TRUE(put_day(db.store(), kDate, "- [ ] A\n"));
  // Moves the page past revision 1, so the save below goes through the merge and meets the limit
  // there.
  ASSERT_TRUE(put_day(db.store(), kDate, "- [ ] A\n- [ ] B\n"));
  const std::string before = testing_support::snapshot(db.db());
  // The run of x alone fills the limit, so the task markers already put the text over it.
  const std::string huge = "- [ ] A\n- [ ] " + std::string(store::kDayLimit, 'x') + "\n";
  auto saved = db->save(kDate, 1, huge);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(), "This day is too long to save (1 MB limit).");
  // The length is checked before the editor's text is inserted as a revision, so nothing of the
  // refused save is left.
  EXPECT_EQ(testing_support::snapshot(db.db()), before);
}

}  // namespace save_test
}  // namespace
