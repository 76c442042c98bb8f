// Applying registers back to task rows and day pages. Most tests write on
// one store, hand every register to a second one and apply there: the
// second store must end with the same page and the same task rows.
#include "core/sync/state/apply.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/store/day.h"
#include "core/store/store.h"
#include "core/sync/keys/crypt.h"
#include "core/sync/state/json.h"
#include "core/sync/state/reg.h"
#include "core/testing/store_fixture.h"
#include "core/testing/synced.h"

namespace {

namespace state = corvane::sync::state;
using nlohmann::json;
using testing_support::ClockScope;
using testing_support::TempStore;

constexpr const char* kDay = "2024-05-01";
constexpr std::int64_t kStart = 1'714'550'400'000;  // 2024-05-01 08:00 UTC

// A task row as the tests compare it.
struct Row {
  std::string uid, date, text;
  std::int64_t pos = 0;
  // Whether each time is set, not the time itself, so two stores that applied at different moments
  // can still compare equal.
  bool done = false, removed = false, purged = false;
  std::string note, dropped;
  // Lets whole vectors of rows be compared in one EXPECT_EQ.
  friend bool operator==(const Row&, const Row&) = default;
};

// GoogleTest finds this by name and argument type and uses it to print a row when a comparison
// fails.
void PrintTo(const Row& r, std::ostream* os) {
  *os << r.uid << " " << r.date << " #" << r.pos << " '" << r.text << "' done=" << r.done << " removed=" << r.removed
      << " purged=" << r.purged << " note='" << r.note << "' dropped='" << r.dropped << "'";
}

// Includes removed and purged rows; tests that want live ones filter them out. Sorting by uid
// makes the vectors of two stores line up.
std::vector<Row> rows(store::Connection& db) {
  auto q = db.prepare(
      "SELECT uid, date, text, pos, done_at IS NOT NULL, removed_at IS NOT NULL, purged_at IS NOT NULL, note, "
      "coalesce(dropped, '') FROM task WHERE uid IS NOT NULL ORDER BY uid");
  std::vector<Row> out;
  while (*q->step())
    out.push_back({q->text(0), q->text(1), q->text(2), q->int64(3), q->int64(4) != 0, q->int64(5) != 0,
                   q->int64(6) != 0, q->text(7), q->text(8)});
  return out;
}

std::string body(store::Store& s, const char* day = kDay) {
  auto d = s.day(day);
  return d ? d->body : "<error>";
}

// The -1 on failure stands apart from a stored revision number.
std::int64_t rev(store::Store& s, const char* day = kDay) {
  auto d = s.day(day);
  return d ? d->rev : -1;
}

class Apply : public ::testing::Test {
 protected:
  // Members are built before this body runs, so the clock already stands at kStart when both
  // stores start syncing. The two device ids must differ, as the stores act as two devices.
  Apply() : clock_(kStart) {
    testing_support::start_sync(a_.db(), "aaaa");
    testing_support::start_sync(b_.db(), "bbbb");
  }
  void tick() { clock_.set(now_ += 1000); }

  // Hands every register of A to B as merged ones.
  void hand_over() {
    // A failed ASSERT leaves only this helper, not the test that called it.
    for (const state::Reg& r : testing_support::registers(a_.db())) ASSERT_TRUE(state::put_reg(b_.db(), r, false).ok());
  }

  // Applies the tasks and days on B inside one transaction.
  void apply(const std::set<std::string>& days, const std::vector<std::string>& tasks) {
    // apply_days neither opens nor commits a transaction; that is left to its caller, which is
    // this helper here.
    ASSERT_TRUE(b_.db().begin_immediate().ok());
    auto s = state::apply_days(b_.db(), days, tasks);
    ASSERT_TRUE(s.ok()) << s.error().text();
    ASSERT_TRUE(b_.db().commit().ok());
  }

  // Removed tasks are included, which is what carries removals and purges over to B.
  std::vector<std::string> uids_of_a() {
    std::vector<std::string> out;
    for (const Row& r : rows(a_.db())) out.push_back(r.uid);
    return out;
  }

  // Saves against the revision just read, so a test can save several times without tracking
  // revisions. The tick gives each save a later time than the one before.
  void save_a(const std::string& text) {
    tick();
    auto d = a_->save(kDay, rev(a_.store()), text);
    ASSERT_TRUE(d.ok()) << d.error().text();
  }

  TempStore a_, b_;
  ClockScope clock_;
  std::int64_t now_ = kStart;
};

TEST_F(Apply, PagesAndRowsFollowTheRegisters) {
  // Each page changes the one before it: tasks reorder, one is renamed while its child leaves and
  // new ones arrive, the page empties, and a task appears on the empty page.
  const std::vector<std::string> edits = {
      "# Plan\n\n- [ ] one\n  - [ ] under one\n  a note\n- [x] two\n\nclosing words",
      "# Plan\n\n- [x] two\n- [ ] one\n  - [ ] under one\n  a note\n\nclosing words",
      "# Plan\n\n- [x] two\n- [ ] one renamed\n  a note\n- [ ] three\n  - [x] under three",
      "",
      "- [ ] back again",
  };
  // B keeps its state from one edit to the next, so from the second page on this tests updating
  // existing rows, not just creating them.
  for (const std::string& text : edits) {
    save_a(text);
    hand_over();
    apply({kDay}, uids_of_a());
    EXPECT_EQ(body(b_.store()), text);
    std::vector<Row> want = rows(a_.db()), got = rows(b_.db());
    // Removed rows may differ in what they keep; live ones must agree.
    std::erase_if(want, [](const Row& r) { return r.removed; });
    std::erase_if(got, [](const Row& r) { return r.removed; });
    // The kept block is left out of the comparison even for live rows; a block matters only for
    // restoring a removed task.
    for (Row& r : want) r.dropped.clear();
    for (Row& r : got) r.dropped.clear();
    EXPECT_EQ(got, want) << text;
  }
}

TEST_F(Apply, AnUnchangedDayWritesNoRevision) {
  save_a("- [ ] one\n- [ ] two");
  hand_over();
  apply({kDay}, uids_of_a());
  const std::int64_t before = rev(b_.store());
  // No register changed in between, so the rebuild yields the stored body and must not add a
  // revision.
  apply({kDay}, uids_of_a());
  EXPECT_EQ(rev(b_.store()), before);
}

TEST_F(Apply, RemovalKeepsDateTextAndBlock) {
  save_a("- [ ] keep\n- [ ] drop me\n  - [ ] child\n  its note");
  tick();
  // Tasks count from 0, so 1 is the second one. Its child and the note below leave the page with
  // it.
  ASSERT_TRUE(a_->remove_task(kDay, 1, "drop me").ok());
  hand_over();
  apply({kDay}, uids_of_a());
  EXPECT_EQ(body(b_.store()), body(a_.store()));
  // Covers the child as well as the head: each must be marked removed and still have its date.
  for (const Row& r : rows(b_.db())) {
    if (r.text == "keep") continue;
    EXPECT_TRUE(r.removed) << r.text;
    EXPECT_EQ(r.date, kDay) << r.text;
  }
  // The head keeps the whole block for a restore.
  auto head = b_.db().query_int("SELECT count(*) FROM task WHERE text = 'drop me' AND dropped LIKE '- [ ] drop me%child%'");
  EXPECT_EQ(head->value_or(0), 1);
  // Removing twice keeps the first removal time.
  auto first = b_.db().query_int("SELECT removed_at FROM task WHERE text = 'drop me'");
  // A hundred seconds pass and no day is given, so only the task rows are applied again. A removal
  // time taken from the clock on each apply would show up as a later value.
  clock_.set(now_ += 100'000);
  apply({}, uids_of_a());
  // The two fallbacks differ, so a missing time on both sides cannot pass as equal.
  EXPECT_EQ(b_.db().query_int("SELECT removed_at FROM task WHERE text = 'drop me'")->value_or(0), first->value_or(-1));
}

TEST_F(Apply, PurgeBlanksTheRowOnceAndForAll) {
  save_a("- [ ] secret plan\n- [ ] other");
  hand_over();
  // B must hold the readable text in its row and history first, or there would be nothing for the
  // purge to blank.
  apply({kDay}, uids_of_a());
  tick();
  // The purge takes the row id that the removal returns, so the removal has to come first.
  auto id = a_->remove_task(kDay, 0, "secret plan");
  ASSERT_TRUE(id.ok());
  tick();
  ASSERT_TRUE(a_->purge_task(*id).ok());
  hand_over();
  apply({kDay}, uids_of_a());
  std::string mark;
  std::int64_t at = 0;
  {
    auto q = b_.db().prepare("SELECT text, note, dropped, purged_at FROM task WHERE purged_at IS NOT NULL");
    ASSERT_TRUE(*q->step());
    EXPECT_EQ(q->text(0), "");
    // After a purge this column holds a mark starting with # in place of the block of lines.
    EXPECT_EQ(q->text(2).substr(0, 1), "#");
    mark = q->text(2);
    at = q->int64(3);
    // The task that was not purged must be left as it was, so there is no second row.
    EXPECT_FALSE(*q->step());
  }
  // No kept version of the day still holds the text.
  EXPECT_EQ(b_.db().query_int("SELECT count(*) FROM revision WHERE body LIKE '%secret%'")->value_or(-1), 0);
  // A second arrival leaves the row as the first left it.
  clock_.set(now_ += 100'000);
  apply({kDay}, uids_of_a());
  auto again = b_.db().prepare("SELECT dropped, purged_at FROM task WHERE purged_at IS NOT NULL");
  ASSERT_TRUE(*again->step());
  EXPECT_EQ(again->text(0), mark);
  // The clock has moved on by 100 seconds, so an equal time shows that the first purge was kept
  // and not stamped anew.
  EXPECT_EQ(again->int64(1), at);
}

// Registers written by hand on B, for the cases no store write makes.
class ApplyRegs : public Apply {
 protected:
  // The value is given as JSON and stored in its compact text form. The stamp defaults to kStart;
  // passing 0 makes a register that counts as unwritten.
  void put(std::string_view kind, std::string_view uid, std::string_view field, const json& value,
           std::int64_t ms = kStart) {
    state::Reg r{std::string(kind), std::string(uid), std::string(field), ms, "cccc", state::compact(value), false, {}, {}};
    ASSERT_TRUE(state::put_reg(b_.db(), r, false).ok());
  }
  Row row_of(const std::string& uid) {
    for (const Row& r : rows(b_.db()))
      if (r.uid == uid) return r;
    // Its uid matches no row of these tests, so a comparison with an expected row fails instead of
    // reading a missing one.
    return Row{"<none>", "", "", 0, false, false, false, "", ""};
  }
};

TEST_F(ApplyRegs, ATaskBeforeItsLineIsAPlaceholderWithItsFields) {
  const std::string uid(24, 'a');
  put("t", uid, "note", "remember");
  put("t", uid, "done", 5);
  // With no days given, nothing but the row itself is written, and no 'at' or 's' register says
  // where the task stands.
  apply({}, {uid});
  // No date, no text and removed, as for a placeholder, yet the note and the done mark are already
  // there for when the line arrives.
  EXPECT_EQ(row_of(uid), (Row{uid, "", "", 0, true, true, false, "remember", ""}));
}

TEST_F(ApplyRegs, GoneRemovesOnlyWhenWrittenAndTrue) {
  struct Case {
    json value;
    std::int64_t ms;
    bool removed;
  };
  // Only true with a positive stamp removes. False at the same stamp keeps the task, and so does
  // true at stamp 0.
  const std::vector<Case> cases = {
      {true, kStart, true}, {false, kStart, false}, {true, 0, false}};
  int n = 0;
  for (const Case& c : cases) {
    // A fresh uid for each case keeps the registers of one from reaching the next, as they share
    // the store and the day.
    const std::string uid = corvane::sync::crypt::derived_id({"case", std::to_string(n++)});
    put("t", uid, "at", json::array({kDay, "", "a0"}));
    put("t", uid, "s", "- [ ] case");
    put("t", uid, "gone", c.value, c.ms);
    apply({kDay}, {uid});
    EXPECT_EQ(row_of(uid).removed, c.removed) << c.value.dump() << " " << c.ms;
  }
}

TEST_F(ApplyRegs, RoutineIdsFallBackToAPlaceholder) {
  const std::string uid(24, 'b'), routine(24, 'c');
  put("t", uid, "rout", routine);
  apply({}, {uid});
  auto id = b_.db().query_int("SELECT routine_id FROM task WHERE uid = ?1", uid);
  EXPECT_EQ(id->value_or(0), state::placeholder_routine_id(routine));
  // Below -1 means the id was really derived from the uid and is not the shared fallback.
  EXPECT_LT(state::placeholder_routine_id(routine), -1);
  const std::string hex = corvane::sync::crypt::derived_id({routine}).substr(0, 12);
  // Twelve hex digits are 48 bits, at most 281474976710655, so the number and its negative both
  // fit in 64 bits.
  EXPECT_EQ(state::placeholder_routine_id(routine), -std::stoll(hex, nullptr, 16));
}

TEST_F(ApplyRegs, ACheckboxOnAPlainLineGetsADerivedUid) {
  const std::string line(24, 'd');
  put("l", line, "at", json::array({kDay, "", "a0"}));
  put("l", line, "s", "- [ ] looks like a task");
  // No task is listed: the rebuild of the day has to find the checkbox and create the row itself.
  apply({kDay}, {});
  EXPECT_EQ(body(b_.store()), "- [ ] looks like a task");
  // The uid is computed from the line's own uid, so devices that rebuild the same line agree on
  // the task without exchanging anything.
  const std::string derived = corvane::sync::crypt::derived_id({"task", line, "0"});
  const Row r = row_of(derived);
  EXPECT_EQ(r.text, "looks like a task");
  EXPECT_FALSE(r.removed);
  // Row times are in seconds while register stamps are in milliseconds, hence the division.
  EXPECT_EQ(b_.db().query_int("SELECT added_at FROM task WHERE uid = ?1", derived)->value_or(0), kStart / 1000);
}

TEST(PlaceholderRoutineId, MinusTheFirstTwelveHexDigits) {
  for (const char* routine : {"aaaaaaaaaaaaaaaaaaaaaaaa", "0123456789abcdef01234567", ""}) {
    const std::string hex = corvane::sync::crypt::derived_id({routine}).substr(0, 12);
    const std::int64_t n = std::stoll(hex, nullptr, 16);
    // Below 2 the plain negative would not do: 0 would stay 0, which is not negative, and 1 would
    // give the fallback -1 anyway.
    EXPECT_EQ(state::placeholder_routine_id(routine), n < 2 ? -1 : -n) << routine;
  }
}

TEST(BlockOffset, CheckedSubtraction) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Only the sixth element, the position, matters here; the others just give the array the shape
  // of a drop value.
  auto drop = [](const json& pos) { return json::array({kDay, 1, "", nullptr, nullptr, pos, "x"}); };
  struct Case {
    json mine, head;
    std::optional<std::size_t> want;
  };
  // The bounds are checked on the difference, not the operands: the smallest value minus 0 still
  // fits and is raised to 0, while 0 minus the smallest is one more than the largest and gives
  // none.
  const std::vector<Case> cases = {
      {5, 2, 3},
      {2, 5, 0},  // never before the head
      {7, 7, 0},
      {kMax, -1, std::nullopt},  // would overflow
      {kMin, 1, std::nullopt},
      {0, kMin, std::nullopt},
      {kMin, 0, 0},
      {1.5, 0, std::nullopt},
      {"3", 0, std::nullopt},
      {3, nullptr, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(state::block_offset(drop(c.mine), drop(c.head)), c.want) << c.mine << " " << c.head;
}

TEST(PurgedDrop, BothTextsEmpty) {
  EXPECT_TRUE(state::purged_drop(json::array({kDay, 1, "", nullptr, nullptr, 0, ""})));
  // An eighth element does not change the answer.
  EXPECT_TRUE(state::purged_drop(json::array({kDay, 1, "", nullptr, nullptr, 0, "", json::array()})));
  EXPECT_FALSE(state::purged_drop(json::array({kDay, 1, "- [ ] x", nullptr, nullptr, 0, ""})));
  // Six elements only: a missing text is not the same as an empty one, so this is no purge.
  EXPECT_FALSE(state::purged_drop(json::array({kDay, 1, "", nullptr, nullptr, 0})));
  EXPECT_FALSE(state::purged_drop(json()));
}

}  // namespace
