/*
 * Checks that removing a task keeps enough on its rows for a restore to bring back the same lines
 * and rows, and how the list of removed tasks is picked and ordered. The fixture writes one page
 * under a fixed clock and gives its rows extra fields. A case then removes by index and text, may
 * change rows or sync's list directly through SQL, restores by id, and compares the page and the
 * live rows. Ids are looked up by text before the removal, because that lookup sees live rows
 * only.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/store/day.h"
#include "core/store/lists.h"
#include "core/store/store.h"
#include "core/testing/days.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {
namespace remove_test {

using testing_support::live_row;
using testing_support::page_of;
using testing_support::put_day;
using testing_support::task_row;
using testing_support::TaskRow;

constexpr std::int64_t kNow = 1'715'335'200;  // 2024-05-10 10:00 UTC
constexpr const char* kDate = "2024-05-10";
// Task indexes run down the page whatever the nesting: Home 0, Other 1, Trip 2, Book 3, Pack 4,
// Solo 5. The link line is no task and takes no index, but it belongs to Book's sub-lines and
// moves with them.
constexpr const char* kPage =
    "# Friday\n\n"
    "- [ ] Home\n"
    "  - [ ] Other\n"
    "  - [ ] Trip\n"
    "    - [ ] Book\n"
    "      - see [the list](https://example.org/list)\n"
    "    - [x] Pack\n"
    "- [ ] Solo\n";

class Remove : public testing_support::StoreTest {
 protected:
  // The clock is set in milliseconds while the rows keep seconds, hence the factor here and in
  // each later clock_.set.
  Remove() : StoreTest("UTC", kNow * 1000) {}
 public:
  // The table's cases reach the store through the fixture.
  using StoreTest::db_;
  using StoreTest::s;
  // Besides running before each test, this is called by hand in the scenario loop below, so it
  // must work again on an emptied store.
  void SetUp() override {
    ASSERT_TRUE(put_day(s(), kDate, kPage));
    // Every row gets its own note, link, place and reminder to carry.
    ASSERT_TRUE(db_.db().run(
        "UPDATE task SET note = 'note ' || text, link = 'https://example.org/' || pos, "
        "place = '{\"name\":\"At ' || text || '\"}', remind_at = ?1 + pos",
        kNow + 3600));
  }

  // Finds live rows only, so call it before the task is removed. A missing row fails the test and
  // answers 0.
  std::int64_t id(const std::string& text) {
    auto row = live_row(s(), kDate, text);
    EXPECT_TRUE(row) << text;
    return row ? row->id : 0;
  }
  // The index counts task lines of the page as it stands now, so it shifts after an earlier
  // removal above it.
  std::int64_t remove(std::size_t index, const std::string& text) {
    auto removed = s().remove_task(kDate, index, text);
    EXPECT_TRUE(removed) << removed.error().text();
    return removed ? *removed : 0;
  }
  std::string uid(std::int64_t id) { return task_row_uid(id); }
  // Looks up by row id without asking whether the row is live, so it also serves tasks already
  // removed.
  std::string task_row_uid(std::int64_t id) {
    auto q = db_.db().prepare_once("SELECT uid FROM task WHERE id = ?1");
    q->bind(1, id);
    EXPECT_TRUE(*q->step());
    return q->text(0);
  }
  // What sync keeps for the removal of `task`: its block's line uids.
  void sync_list(std::int64_t task, const std::vector<std::string>& uids) {
    // The uids go in as one nested array, the eighth entry of the value.
    const nlohmann::json val = {1, 2, 3, 4, 5, 6, 7, uids};
    // Filed under the removed task's own uid, because restore asks for the list by that uid.
    ASSERT_TRUE(db_.db().run("INSERT OR REPLACE INTO sync_reg(kind, uid, field, ms, dev, val, out) "
                             "VALUES('t', ?1, 'drop', 1, 'dev', ?2, 0)",
                             uid(task), val.dump()));
  }
  // The ids of the live rows in page order.
  std::vector<std::int64_t> live_ids() {
    std::vector<std::int64_t> ids;
    auto q = db_.db().prepare_once("SELECT id FROM task WHERE date = ?1 AND removed_at IS NULL ORDER BY pos");
    q->bind(1, kDate);
    while (*q->step()) ids.push_back(q->int64(0));
    return ids;
  }
};

TEST_F(Remove, RemovingKeepsTheBlockOnItsRows) {
  const std::int64_t home = id("Home"), trip = id("Trip"), book = id("Book"), pack = id("Pack");
    // Five seconds on from the fixture's time, so the removal time can be told apart from the time
    // the rows were made.
    clock_.set((kNow + 5) * 1000);
  EXPECT_EQ(remove(2, "Trip"), trip);
  EXPECT_EQ(page_of(s(), kDate), "# Friday\n\n- [ ] Home\n  - [ ] Other\n- [ ] Solo\n");
  // The stored block is moved left to the margin, Trip's two spaces of indent gone from each line,
  // and has no final newline. The three rows each carry the whole of it.
  const std::string block = "- [ ] Trip\n  - [ ] Book\n    - see [the list](https://example.org/list)\n  - [x] Pack";
  auto q = db_.db().prepare_once(
      "SELECT id, removed_at, dropped_at, dropped, dropped_by, dropped_under FROM task WHERE id IN (?1, ?2, ?3) "
      "ORDER BY id");
  q->bind_all(trip, book, pack);
  while (*q->step()) {
    const std::int64_t row = q->int64(0);
    SCOPED_TRACE(row);
    EXPECT_EQ(q->opt_int64(1), kNow + 5);
    EXPECT_EQ(q->opt_int64(2), kNow + 5);
    EXPECT_EQ(q->text(3), block);
    // Trip heads the removal, so it has no dropped_by but remembers Home as the parent to return
    // under; Book and Pack point at Trip instead.
    EXPECT_EQ(q->opt_int64(4), row == trip ? std::nullopt : std::optional<std::int64_t>(trip));
    EXPECT_EQ(q->opt_int64(5), row == trip ? std::optional<std::int64_t>(home) : std::nullopt);
  }
  // Solo stood at 5 and three rows above it were cut: 5 - 3 = 2.
  EXPECT_EQ(task_row(s(), id("Solo"))->pos, 2);
  auto list = s().fallen(kDate, kDate);
  ASSERT_TRUE(list);
  // Book and Pack were removed with Trip and don't get entries of their own.
  ASSERT_EQ(list->size(), 1U);
  EXPECT_EQ(list->front(), (store::RemovedTask{trip, kDate, "Trip", kNow + 5, false}));
}

// One scenario: what happens before the restore, the id to restore, and
// then either the message or the page and the live rows in order.
struct Scenario {
  const char* name;
  std::function<std::int64_t(Remove&)> prepare;  // answers the id to restore
  // Empty when the restore must succeed; the page and order below are checked in both cases.
  std::optional<const char*> message;
  const char* page;
  std::vector<const char*> order;  // texts of the live rows, in page order
};

TEST_F(Remove, RestoringBringsTheSameRowsBack) {
  const Scenario scenarios[] = {
      {"a task with two subtasks, under a parent",
       [](Remove& t) { return t.remove(2, "Trip"); }, std::nullopt, kPage,
       {"Home", "Other", "Trip", "Book", "Pack", "Solo"}},
      {"a task at the top",
       [](Remove& t) { return t.remove(5, "Solo"); }, std::nullopt, kPage,
       {"Home", "Other", "Trip", "Book", "Pack", "Solo"}},
      {"its parent removed meanwhile",
       [](Remove& t) {
         // Trip goes first, so removing Home takes only Other along. On restore the parent is no
         // longer live, and the block lands in the day's list after Solo, at the margin.
         const auto trip = t.remove(2, "Trip");
         t.remove(0, "Home");
         return trip;
       },
       std::nullopt,
       "# Friday\n\n- [ ] Solo\n- [ ] Trip\n  - [ ] Book\n    - see [the list](https://example.org/list)\n  - [x] Pack\n",
       {"Solo", "Trip", "Book", "Pack"}},
      {"restored twice",
       [](Remove& t) {
         // The first restore clears dropped_at, so the second finds no removed row under this id.
         const auto trip = t.remove(2, "Trip");
         EXPECT_TRUE(t.s().restore_task(trip));
         return trip;
       },
       "That task is already back.", kPage, {"Home", "Other", "Trip", "Book", "Pack", "Solo"}},
      {"a subtask's own id",
       [](Remove& t) {
         // Book's row carries dropped_by, and only the head of a removal can be restored; the
         // refusal leaves Trip's removal as it was.
         const auto book = t.id("Book");
         t.remove(2, "Trip");
         return book;
       },
       "That task is already back.", "# Friday\n\n- [ ] Home\n  - [ ] Other\n- [ ] Solo\n", {"Home", "Other", "Solo"}},
      {"a purged task",
       [](Remove& t) {
         const auto trip = t.remove(2, "Trip");
         EXPECT_TRUE(t.db_.db().run("UPDATE task SET purged_at = 1 WHERE id = ?1 OR dropped_by = ?1", trip));
         return trip;
       },
       "That task was deleted for good.", "# Friday\n\n- [ ] Home\n  - [ ] Other\n- [ ] Solo\n",
       {"Home", "Other", "Solo"}},
  };
  for (const auto& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    // Page and rows are both cleared so that no scenario sees marks or ids left by the one before.
    ASSERT_TRUE(put_day(s(), kDate, ""));
    ASSERT_TRUE(db_.db().run("DELETE FROM task"));
    SetUp();
    // Rows are read before the removal, in the order expected afterwards, so the loop at the end
    // can compare them by index.
    std::vector<TaskRow> before;
    for (const char* text : sc.order) before.push_back(*live_row(s(), kDate, text));
    const std::int64_t target = sc.prepare(*this);
    // Taken after the preparation, so a refused restore is measured against the state it was
    // called on.
    const auto kept = testing_support::snapshot(db_.db());
    auto view = s().restore_task(target);
    if (sc.message) {
      ASSERT_FALSE(view);
      EXPECT_EQ(view.error().text(), *sc.message);
      EXPECT_EQ(testing_support::snapshot(db_.db()), kept);
    } else {
      ASSERT_TRUE(view) << view.error().text();
      EXPECT_EQ(view->body, sc.page);
    }
    EXPECT_EQ(page_of(s(), kDate), sc.page);
    const auto ids = live_ids();
    ASSERT_EQ(ids.size(), before.size());
    for (std::size_t j = 0; j < ids.size(); ++j) {
      SCOPED_TRACE(before[j].text);
      // An equal id shows the old row was revived, not a new one made for the same text; the
      // fields below must have travelled with it.
      EXPECT_EQ(ids[j], before[j].id);
      auto after = task_row(s(), ids[j]);
      EXPECT_EQ(after->text, before[j].text);
      EXPECT_EQ(after->done_at, before[j].done_at);
      EXPECT_EQ(after->note, before[j].note);
      EXPECT_EQ(after->link, before[j].link);
      EXPECT_EQ(after->place, before[j].place);
      EXPECT_EQ(after->remind_at, before[j].remind_at);
    }
  }
}

TEST_F(Remove, RefusalsChangeNothing) {
  // Written before the snapshot, so this day is part of the state that must stay unchanged.
  ASSERT_TRUE(put_day(s(), "2024-05-11", "> - [ ] Quoted\n"));
  const auto before = testing_support::snapshot(db_.db());
  auto missing = s().remove_task(kDate, 0, "Nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "No task \"Nothing\" on that day. It may have been edited or moved.");
  auto quoted = s().remove_task("2024-05-11", 0, "Quoted");
  ASSERT_FALSE(quoted);
  EXPECT_EQ(quoted.error().text(), "This task sits in a spot it can't be cut from cleanly. Remove it in Edit.");
  EXPECT_EQ(testing_support::snapshot(db_.db()), before);
}

TEST_F(Remove, SyncsNewerTextAndStateComeBack) {
  const std::int64_t trip = id("Trip"), book = id("Book"), pack = id("Pack");
  remove(2, "Trip");
  // With the whole removal set on the list, restore rewrites the block from the rows as they are
  // now, not as they were when cut.
  sync_list(trip, {uid(trip), uid(book), uid(pack)});
  // Another device renamed one subtask and reopened the other.
  ASSERT_TRUE(db_.db().run("UPDATE task SET text = 'Book seats' WHERE id = ?1", book));
  ASSERT_TRUE(db_.db().run("UPDATE task SET done_at = NULL WHERE id = ?1", pack));
  auto view = s().restore_task(trip);
  ASSERT_TRUE(view) << view.error().text();
  EXPECT_EQ(view->body,
            "# Friday\n\n- [ ] Home\n  - [ ] Other\n  - [ ] Trip\n    - [ ] Book seats\n"
            "      - see [the list](https://example.org/list)\n    - [ ] Pack\n- [ ] Solo\n");
  // The block returns at Trip's old index 2, so its lines take 2, 3 and 4.
  EXPECT_EQ(task_row(s(), book)->pos, 3);
  EXPECT_EQ(task_row(s(), pack)->pos, 4);
  EXPECT_FALSE(task_row(s(), book)->removed_at);
}

TEST_F(Remove, ATaskTextOverTwoLinesTakesTheRowsWholeText) {
  ASSERT_TRUE(put_day(s(), kDate, "- [ ] Trip\n  - [ ] Buy milk\n    and bread\n- [ ] Solo\n"));
  // The row holds the wrapped text as one line, joined by a space.
  const std::int64_t trip = id("Trip"), buy = id("Buy milk and bread");
  remove(0, "Trip");
  sync_list(trip, {uid(trip), uid(buy)});
  ASSERT_TRUE(db_.db().run("UPDATE task SET text = 'Buy oat milk and bread' WHERE id = ?1", buy));
  auto view = s().restore_task(trip);
  ASSERT_TRUE(view) << view.error().text();
  ASSERT_EQ(view->tasks.size(), 3U);
  // A top-level block goes back where new tasks go.
  EXPECT_EQ(view->tasks[2].text, "Buy oat milk and bread");
  // The new text replaces both old lines, so no leftover "and bread" stays below it.
  EXPECT_EQ(view->body, "- [ ] Solo\n- [ ] Trip\n  - [ ] Buy oat milk and bread\n");
  EXPECT_EQ(task_row(s(), buy)->pos, 2);
}

TEST_F(Remove, ALineSyncNoLongerCountsIsLeftOut) {
  ASSERT_TRUE(put_day(s(), kDate, "- [ ] Trip\n  - [ ] Gone\n    - [ ] Keep\n  - [ ] Pack\n- [ ] Solo\n"));
  const std::int64_t trip = id("Trip"), gone = id("Gone"), keep = id("Keep"), pack = id("Pack");
  remove(0, "Trip");
  // Sync has given the line of Gone to another task meanwhile.
  ASSERT_TRUE(db_.db().run("UPDATE task SET dropped_by = NULL, dropped_at = NULL WHERE id = ?1", gone));
  // Four uids for four task lines, headed by Trip's own, is what lets lines be left out.
  // "elsewhere" matches no row of the removal set, so the line of Gone goes.
  sync_list(trip, {uid(trip), "elsewhere", uid(keep), uid(pack)});
  auto view = s().restore_task(trip);
  ASSERT_TRUE(view) << view.error().text();
  EXPECT_EQ(view->body, "- [ ] Solo\n- [ ] Trip\n  - [ ] Pack\n  - [ ] Keep\n");
  // Keep now hangs directly under Trip, after Pack. The uids are reordered along with the lines,
  // so each row gets the position of its own line: Trip 1, Pack 2, Keep 3.
  EXPECT_EQ(live_ids(), (std::vector<std::int64_t>{id("Solo"), trip, pack, keep}));
  // With dropped_by cleared, Gone is outside the removal set and is not revived.
  EXPECT_TRUE(task_row(s(), gone)->removed_at);
}

TEST_F(Remove, WithoutAFullListTheBlockComesBackAsStored) {
  const std::int64_t trip = id("Trip"), book = id("Book"), pack = id("Pack");
  remove(2, "Trip");
  ASSERT_TRUE(db_.db().run("UPDATE task SET text = 'Book seats' WHERE id = ?1", book));
  sync_list(trip, {uid(trip), uid(book)});  // Pack is missing from it
  auto view = s().restore_task(trip);
  ASSERT_TRUE(view) << view.error().text();
  // One uid short, the list is not used at all, so even Book, which is on it, keeps its stored
  // text and not the row's "Book seats".
  EXPECT_EQ(view->body, kPage);
  EXPECT_EQ(live_ids(), (std::vector<std::int64_t>{id("Home"), id("Other"), trip, book, pack, id("Solo")}));
}

// Denies reading task.purged_at to statements prepared from now on.
int no_purged_at(void*, int action, const char*, const char* column, const char*, const char*) {
  // For SQLITE_READ the second string names the column. The action is tested first, since that
  // argument means something else for other actions and may be null.
  return action == SQLITE_READ && column && std::string(column) == "purged_at" ? SQLITE_DENY : SQLITE_OK;
}

TEST_F(Remove, AFailingCheckForAPurgeIsADatabaseError) {
  // The first restore prepares (and caches) the lookup of the removed row.
  const std::int64_t trip = remove(2, "Trip");
  ASSERT_TRUE(s().restore_task(trip));
  sqlite3_set_authorizer(db_.db().raw(), no_purged_at, nullptr);
  auto again = s().restore_task(trip);
  // Lifted before the assertions, so a failing one can't leave the denial in place for the
  // teardown.
  sqlite3_set_authorizer(db_.db().raw(), nullptr, nullptr);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), store::Error::Kind::Database);
}

TEST_F(Remove, FallenListsTheLatestTwoHundredOpenRemovals) {
  ASSERT_TRUE(put_day(s(), kDate, ""));
  std::string page;
  for (int i = 0; i < 251; ++i) page += "- [ ] Task " + std::to_string(i) + "\n";
  page += "- [x] Done one\n";
  ASSERT_TRUE(put_day(s(), kDate, page));
  // Going from the bottom up keeps index i right, as nothing above it has moved yet. Each removal
  // is a second later than the last: Task 250 at kNow, Task 0 at kNow + 250.
  for (int i = 250; i >= 0; --i) {
    clock_.set((kNow + 250 - i) * 1000);
    remove(static_cast<std::size_t>(i), "Task " + std::to_string(i));
  }
  // The only line left by now, hence index 0. It is the newest or ties with the newest, yet it
  // must not show, since done tasks are not listed.
  remove(0, "Done one");
  auto list = s().fallen("2024-01-01", "2024-12-31");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 200U);
  EXPECT_EQ(list->front().text, "Task 0");
  // Newest first, the 200 places go to Task 0 through Task 199; the 51 oldest removals fall off
  // the end.
  EXPECT_EQ(list->back().text, "Task 199");
  EXPECT_TRUE(s().fallen("2024-05-11", "2024-12-31")->empty());
}

// Removal times repeat often here, so the order among equal times shows.
TEST_F(Remove, FallenAnswersAsTheWalkOverTheDaysIndexOverRandomRemovals) {
  // A fixed seed repeats the same draws on each run, so a failing round can be met again.
  std::mt19937 random(11);
  // Days written out of order, so that ids do not follow the dates.
  std::vector<int> days;
  for (int d = 1; d <= 28; ++d) days.push_back(d);
  std::shuffle(days.begin(), days.end(), random);
  for (int d : days) {
    std::string page;
    for (int i = 0; i < 12; ++i) page += "- [ ] Day " + std::to_string(d) + " task " + std::to_string(i) + "\n";
    ASSERT_TRUE(put_day(s(), d < 10 ? "2024-02-0" + std::to_string(d) : "2024-02-" + std::to_string(d), page));
  }
  // The list as the days' index walked it, ties in the sorter's own order.
  const std::string walked =
      "SELECT id FROM task INDEXED BY task_day WHERE dropped_at IS NOT NULL AND dropped_by IS NULL AND done_at IS "
      "NULL AND purged_at IS NULL AND date BETWEEN ?1 AND ?2 ORDER BY dropped_at DESC LIMIT 200";
  for (int round = 0; round < 20; ++round) {
    // Wipes the removal marks of the previous round. done_at stays until its row is drawn again,
    // which is harmless here because both queries read the same rows.
    ASSERT_TRUE(db_.db().exec("UPDATE task SET dropped_at = NULL, dropped_by = NULL, purged_at = NULL"));
    auto ids = db_.db().prepare("SELECT id FROM task ORDER BY id");
    std::vector<std::int64_t> all;
    while (*ids->step()) all.push_back(ids->int64(0));
    for (std::int64_t id : all) {
      if (random() % 3 != 0) continue;
      // Only four different seconds are drawn, so ties are common. For dropped_by it matters only
      // that it is set, so the first id will do.
      ASSERT_TRUE(db_.db().run("UPDATE task SET dropped_at = ?2, dropped_by = ?3, purged_at = ?4, done_at = ?5 "
                               "WHERE id = ?1",
                               id, kNow + static_cast<std::int64_t>(random() % 4),
                               random() % 5 == 0 ? std::optional<std::int64_t>(all.front()) : std::nullopt,
                               random() % 7 == 0 ? std::optional<std::int64_t>(kNow) : std::nullopt,
                               random() % 6 == 0 ? std::optional<std::int64_t>(kNow) : std::nullopt));
    }
    const int a = 1 + static_cast<int>(random() % 28), b = 1 + static_cast<int>(random() % 28);
    auto day = [](int d) { return (d < 10 ? "2024-02-0" : "2024-02-") + std::to_string(d); };
    // A random span of days and then all of history, with dates compared as text, which is why the
    // day is padded to two digits.
    for (const auto& [from, to] : {std::pair{day(std::min(a, b)), day(std::max(a, b))},
                                   std::pair{std::string("0001-01-01"), std::string("9999-12-31")}}) {
      auto q = db_.db().prepare(walked);
      q->bind(1, from).bind(2, to);
      std::vector<std::int64_t> expected;
      while (*q->step()) expected.push_back(q->int64(0));
      auto list = s().fallen(from, to);
      ASSERT_TRUE(list);
      std::vector<std::int64_t> got;
      for (const auto& t : *list) got.push_back(t.id);
      // Compares the order as well as the ids, so a change to how fallen breaks ties shows here.
      EXPECT_EQ(got, expected) << from << " " << to << " round " << round;
    }
  }
}

}  // namespace remove_test
}  // namespace
