// The first import of days and tasks: the stamp a day's lines get, pages
// that rebuild from their registers, local tasks that take the uid of the
// same task line already in the registers, removed tasks, slices and the
// catch-up of days edited between them, low mode, and two copies of one
// history importing to the same uids.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/store/day.h"
#include "core/sync/keys/crypt.h"
#include "core/sync/join/import.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/reg.h"
#include "core/testing/store_fixture.h"
#include "core/testing/synced.h"

namespace {
namespace import_one_test {

namespace state = corvane::sync::state;
namespace crypt = corvane::sync::crypt;
using testing_support::ClockScope;
using testing_support::TempStore;

// A whole number of seconds, so second-based task times compare with it without rounding.
constexpr std::int64_t kNow = 1'750'000'000'000;  // 2025-06-15 15:06:40 UTC
// The device id a store gets in sync_kv before its import; the import writes it as dev into the
// registers it makes. The peer id differs so that a test can tell whose register it reads.
const std::string kMe = "00000000000000aa";
const std::string kPeer = "00000000000000bb";
constexpr const char* kDay = "2025-06-01";

// Gives each test an empty store under a fixed clock. Helpers that use ASSERT return void, so a
// failed check there ends the helper but not the test that called it.
class ImportOne : public ::testing::Test {
 protected:
  store::Connection& db() { return s_.db(); }
  void device() { ASSERT_TRUE(state::kv_set(db(), "device", kMe).ok()); }

  // Reads the day first and passes its current rev on to the save, so saving the same date again
  // replaces the text. Without a store it writes to the fixture's own.
  void save(const std::string& body, const std::string& date = kDay, store::Store* store = nullptr) {
    store::Store& st = store ? *store : s_.store();
    auto d = st.day(date);
    ASSERT_TRUE(d.ok());
    auto saved = st.save(date, d->rev, body);
    ASSERT_TRUE(saved.ok()) << saved.error().text();
  }
  // The uid of the first live row, in pos order, with exactly this text; empty when there is none.
  // Tests take it before the import because pairing may replace it.
  std::string uid_of(const std::string& text, const std::string& date = kDay) {
    auto q = db().prepare("SELECT uid FROM task WHERE date = ?1 AND text = ?2 AND removed_at IS NULL ORDER BY pos");
    q->bind_all(date, text);
    std::string uid = *q->step() ? q->text(0) : "";
    q->reset();
    return uid;
  }
  void finish(bool low = false) {
    auto s = state::finish_import(db(), low);
    ASSERT_TRUE(s.ok()) << s.error().text();
  }
  // Returns the register's value as JSON text, so a string comes back with its quotes, as in
  // "\"n\"". The tests read an empty result as no such register.
  std::string value(const std::string& kind, const std::string& uid, const std::string& field) {
    return testing_support::value_of(db(), kind, uid, field);
  }
  // A missing register is reported as a failure here and gives 0, which is below the lowest stamp
  // the import writes, 1.
  std::int64_t stamp(const std::string& kind, const std::string& uid, const std::string& field) {
    auto r = state::read_reg(db(), kind, uid, field);
    EXPECT_TRUE(r.ok() && *r) << kind << " " << uid << " " << field;
    return r.ok() && *r ? (*r)->ms : 0;
  }

  // Declared before the store, so the clock is set before the store is built and outlives it.
  ClockScope clock_{kNow};
  TempStore s_;
};

TEST(DayStamp, LaterOfRevisionAndTaskTimesWithinNow) {
  struct Case {
    const char* what;
    std::int64_t secs;
    bool low;
    std::int64_t now;
    std::int64_t stamp;
  };
  // The upper bound is max(now, 2), so it never falls below the lower bound of 2, which std::clamp
  // requires. With now at -7 the range shrinks to 2..2 and 5 seconds (5000 ms) becomes 2.
  // INT64_MAX / 10 overflows when multiplied by 1000, so it saturates instead of wrapping to a
  // wrong time.
  const Case cases[] = {
      {"seconds in milliseconds", 1'700'000'000, false, kNow, 1'700'000'000'000},
      {"never after now", 1'800'000'000, false, kNow, kNow},
      {"the floor of one second", 1, false, kNow, 1000},
      {"at least 2", 0, false, kNow, 2},
      {"a clock before 1970", 5, false, -7, 2},
      {"saturating", INT64_MAX / 10, false, INT64_MAX, INT64_MAX},
      {"low mode", 1'700'000'000, true, kNow, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(state::day_stamp(c.secs, c.low, c.now), c.stamp) << c.what;
}

TEST_F(ImportOne, DayChangedIsTheLatestOfRevisionsAndTasks) {
  // Last revision at 10:00, latest task change at 11:00 (UTC).
  ASSERT_TRUE(db().exec("INSERT INTO revision VALUES('2025-06-01', 1, 'x', '2025-06-01 10:00:00');"
                        "INSERT INTO task(date, pos, text, added_at, done_at, uid) VALUES('2025-06-01', 0, 'a', "
                        "1748768400, 1748775600, 'u1');"
                        "INSERT INTO task(date, pos, text, added_at, uid) VALUES('2025-06-02', 0, 'b', 1748854800, "
                        "'u2')")
                  .ok());
  // The revision gives 1748772000 and the task the larger of 1748768400 (added) and 1748775600
  // (done), so the done time wins.
  EXPECT_EQ(*state::day_changed_secs(db(), "2025-06-01"), 1748775600);  // 11:00
  EXPECT_EQ(*state::day_changed_secs(db(), "2025-06-02"), 1748854800);  // tasks only
  // An aggregate over no rows is NULL in SQL; each side then falls back to 1, so the result is
  // never null.
  EXPECT_EQ(*state::day_changed_secs(db(), "2025-06-03"), 1);           // nothing at all
}

// Pages written before sync rebuild exactly from the registers the import
// writes, in both modes; low mode stamps every register 1.
TEST_F(ImportOne, PagesRebuildFromTheirRegisters) {
  // The second page repeats a task and a plain line, so equal texts must still get registers of
  // their own. The third has no final newline, which the rebuild must not add.
  const std::map<std::string, std::string> pages = {
      {"2025-06-01", "# Plan\n- [ ] one\n  note\n- [x] two\n\ntext\n"},
      {"2025-06-02", "- [ ] a\n  - [ ] nested\n- [ ] a\nplain\nplain\n"},
      {"2025-06-03", "just words"},
  };
  for (bool low : {false, true}) {
    SCOPED_TRACE(low ? "low" : "normal");
    // A new store for each mode: a finished import sets `imported`, and registers left by the
    // first pass would mix stamps in the second.
    TempStore fresh;
    store::Connection& d = fresh.db();
    // Saved before the device id is set, so these pages stand for history older than sync.
    for (const auto& [date, body] : pages) save(body, date, &fresh.store());
    ASSERT_TRUE(state::kv_set(d, "device", kMe).ok());
    ASSERT_TRUE(state::finish_import(d, low).ok());
    for (const auto& [date, body] : pages) EXPECT_EQ(testing_support::rebuilt_day(d, date), body) << date;
    for (const state::Reg& r : testing_support::registers(d)) {
      EXPECT_EQ(r.dev, kMe);
      if (low) EXPECT_EQ(r.ms, 1) << r.kind << " " << r.uid << " " << r.field;
      else EXPECT_GE(r.ms, 1);
    }
    EXPECT_EQ(*d.query_int("SELECT count(*) FROM sync_early"), 0);
  }
}

// The registers of a page another device wrote for the same date, stored
// here before the import.
class Matching : public ImportOne {
 protected:
  // Sets the device id but does not run finish_import, so the tests can call import_day
  // themselves.
  void SetUp() override { device(); }
  // Saves `body` on another device and copies its registers here; answers
  // the uids of its task lines in text order.
  std::vector<std::string> remote(const std::string& body) {
    // The peer is a separate store that syncs from the start, so its save fills its registers.
    // Copying just those leaves this store without task rows for the uids, which is what makes the
    // lines candidates for pairing.
    TempStore peer;
    testing_support::start_sync(peer.db(), kPeer);
    save(body, kDay, &peer.store());
    for (state::Reg r : testing_support::registers(peer.db())) EXPECT_TRUE(state::put_reg(db(), r, false).ok());
    auto q = peer.db().prepare("SELECT uid FROM task WHERE date = ?1 AND removed_at IS NULL ORDER BY pos");
    q->bind(1, kDay);
    std::vector<std::string> uids;
    while (*q->step()) uids.push_back(q->text(0));
    q->reset();
    return uids;
  }
  // Starts from empty progress in normal mode, so adopted and matched hold just what this one call
  // paired.
  state::Progress import_day() {
    state::Progress p;
    auto s = state::import_day(db(), kDay, false, p);
    EXPECT_TRUE(s.ok()) << s.error().text();
    return p;
  }
};

TEST_F(Matching, ASameTaskTakesTheRegistersUid) {
  const auto theirs = remote("- [ ] buy milk\n");
  save("- [ ] buy milk\n- [ ] call mum\n");
  const std::string mine = uid_of("buy milk"), other = uid_of("call mum");
  state::Progress p = import_day();
  EXPECT_EQ(uid_of("buy milk"), theirs[0]);
  // The single candidate was used up by the first row, so this row keeps its uid and is imported
  // as a new line.
  EXPECT_EQ(uid_of("call mum"), other);
  EXPECT_EQ(p.adopted, std::vector<std::string>{mine});
  EXPECT_EQ(p.matched, std::set<std::string>{theirs[0]});
  // Pairing rewrites the uid on the task row and leaves the day's rev as the one save set it.
  EXPECT_EQ(p.revs.at(kDay), 1);
  // One line for the task, not two.
  const std::string rebuilt = testing_support::rebuilt_day(db(), kDay);
  // The first and the last match at the same position mean there is no second line with this text.
  EXPECT_EQ(rebuilt.find("buy milk"), rebuilt.rfind("buy milk")) << rebuilt;
}

TEST_F(Matching, OfTwoEqualRowsTheFirstTakesIt) {
  const auto theirs = remote("- [ ] same\n");
  save("- [ ] same\n- [ ] same\n");
  std::vector<std::string> before;
  {
    auto q = db().prepare("SELECT uid FROM task WHERE date = ?1 AND removed_at IS NULL ORDER BY pos");
    q->bind(1, kDay);
    while (*q->step()) before.push_back(q->text(0));
    q->reset();
  }
  ASSERT_EQ(before.size(), 2u);
  state::Progress p = import_day();
  auto q = db().prepare("SELECT uid FROM task WHERE date = ?1 AND removed_at IS NULL ORDER BY pos");
  q->bind(1, kDay);
  std::vector<std::string> after;
  while (*q->step()) after.push_back(q->text(0));
  q->reset();
  // Rows are tried in pos order and a paired candidate is erased, so the second row finds none
  // left and keeps its uid.
  EXPECT_EQ(after, (std::vector<std::string>{theirs[0], before[1]}));
  EXPECT_EQ(p.adopted, std::vector<std::string>{before[0]});
}

TEST_F(Matching, NoPairingWhereItDoesNotFit) {
  struct Case {
    const char* what;
    std::string theirs, mine;
  };
  // In the second case the strict pass refuses because the done states differ. The looser pass
  // ignores that state, so there it is task_differs that must refuse the pair.
  const Case cases[] = {
      {"another text", "- [ ] buy milk\n", "- [ ] buy bread\n"},
      {"a conflicting field", "- [ ] buy milk\n", "- [x] buy milk\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the previous case's registers, which would otherwise stay as candidates. The device
    // id lives in sync_kv and survives.
    ASSERT_TRUE(db().exec("DELETE FROM sync_reg; DELETE FROM task; DELETE FROM day; DELETE FROM revision").ok());
    remote(c.theirs);
    save(c.mine);
    state::Progress p = import_day();
    EXPECT_TRUE(p.adopted.empty());
    EXPECT_TRUE(p.matched.empty());
  }
}

TEST_F(Matching, ATaskWithItsOwnTextRegisterIsNeverPaired) {
  remote("- [ ] buy milk\n");
  save("- [ ] buy milk\n");
  const std::string mine = uid_of("buy milk");
  // An `s` register under the row's own uid means its line is already known by that uid, so
  // pair_rows skips the row although text and state match.
  ASSERT_TRUE(state::build_reg(state::Writer{db(), kMe}, "t", mine, "s", 5, "\"- [ ] buy milk\"").ok());
  state::Progress p = import_day();
  EXPECT_EQ(uid_of("buy milk"), mine);
  EXPECT_TRUE(p.adopted.empty());
}

// ---- One task ----

class ImportTask : public ImportOne {
 protected:
  void SetUp() override { device(); }
  // The fixed added_at of 1748000000 seconds is what the stamps of a restorable place and text
  // fall back to, and the note gives the import a field to write.
  std::int64_t add(const std::string& uid, const std::string& date, std::optional<std::int64_t> removed,
                   std::optional<std::string> routine = std::nullopt) {
    EXPECT_TRUE(db().run("INSERT INTO task(date, pos, text, added_at, removed_at, uid, routine_uid, note) "
                         "VALUES(?1, 0, 'Walk', 1748000000, ?2, ?3, ?4, 'n')",
                         date, removed, uid, routine)
                    .ok());
    return db().last_insert_rowid();
  }
  // The set is taken by value because import_task wants one it may change; each run thus starts
  // from the uids given.
  void run(const std::string& uid, std::optional<std::int64_t> removed, bool low, std::set<std::string> matched = {}) {
    auto s = state::import_task(db(), uid, removed, low, kNow, matched);
    ASSERT_TRUE(s.ok()) << s.error().text();
  }
};

TEST_F(ImportTask, ARemovedTaskTheRegistersDoNotKnow) {
  const std::int64_t removed = 1'749'000'000;
  add("t1", "2025-06-01", removed);
  run("t1", removed, false);
  EXPECT_EQ(value("t", "t1", "note"), "\"n\"");
  EXPECT_EQ(value("t", "t1", "gone"), "true");
  // Without an early time the removal counts: 1749000000 s is 1749000000000 ms, above the floor of
  // 1 and below now.
  EXPECT_EQ(stamp("t", "t1", "gone"), removed * 1000);
  const std::string at = value("t", "t1", "at");
  // Compares the start of the array and leaves out the generated order key, which the test does
  // not fix.
  EXPECT_EQ(at.rfind(R"(["2025-06-01","",")", 0), 0u) << at;
  EXPECT_EQ(stamp("t", "t1", "at"), 1'748'000'000'000);  // its creation time
  EXPECT_EQ(value("t", "t1", "s"), "\"- [ ] Walk\"");

  // Its early 'gone' time wins over the removal time; a removal time
  // after now is brought back to now.
  ASSERT_TRUE(db().exec("INSERT INTO sync_early(uid, field, ms) VALUES('t2', 'gone', 1749000000500)").ok());
  add("t2", "2025-06-01", removed);
  run("t2", removed, false);
  EXPECT_EQ(stamp("t", "t2", "gone"), 1'749'000'000'500);
  // kNow is milliseconds but is stored here as seconds, so the removal lies far in the future and
  // is cut back to now.
  add("t3", "2025-06-01", kNow);
  run("t3", kNow, false);
  EXPECT_EQ(stamp("t", "t3", "gone"), kNow);
}

TEST_F(ImportTask, LowModeWritesFieldsAndTombstoneAtOne) {
  add("t1", "2025-06-01", 1'749'000'000);
  run("t1", 1'749'000'000, true);
  for (const state::Reg& r : testing_support::registers(db())) EXPECT_EQ(r.ms, 1) << r.field;
  EXPECT_EQ(value("t", "t1", "gone"), "true");
  // Low mode returns right after the tombstone, so no place or text is written for restoring the
  // task.
  EXPECT_EQ(value("t", "t1", "at"), "");
  EXPECT_EQ(value("t", "t1", "s"), "");
}

TEST_F(ImportTask, AKnownHandOutOnlyGetsItsTombstone) {
  // The uid is derived from the routine and the date, so handout_date recognises the row as a
  // hand-out. Being in matched as well, it takes the branch that writes a tombstone and nothing
  // else.
  const std::string uid = crypt::derived_id({"handout", "R1", "2025-06-01"});
  add(uid, "2025-06-01", 1'749'000'000, "R1");
  run(uid, 1'749'000'000, false, {uid});
  EXPECT_EQ(testing_support::fields_of(db(), uid), std::vector<std::string>{"t gone true"});
  EXPECT_EQ(stamp("t", uid, "gone"), 1'749'000'000'000);
  // The floor holds when the removal came earlier than the date began.
  const std::string early = crypt::derived_id({"handout", "R1", "2025-06-02"});
  // Removed at 5 seconds, or 5000 ms, far before the date; the larger value, one millisecond past
  // the day's floor, becomes the stamp.
  add(early, "2025-06-02", 5, "R1");
  run(early, 5, false, {early});
  EXPECT_EQ(stamp("t", early, "gone"), state::day_floor_ms("2025-06-02") + 1);
}

TEST_F(ImportTask, AMatchedTaskFillsInWhatItsRegistersLack) {
  add("t1", "2025-06-01", std::nullopt);
  ASSERT_TRUE(state::build_reg(state::Writer{db(), kPeer}, "t", "t1", "note", 9, "\"theirs\"").ok());
  // The second round runs on the registers the first left behind, so it also shows that filling in
  // again changes neither the peer's value nor its stamp.
  for (bool low : {false, true}) {
    run("t1", std::nullopt, low, {"t1"});
    EXPECT_EQ(value("t", "t1", "note"), "\"theirs\"");
    EXPECT_EQ(stamp("t", "t1", "note"), 9);
    EXPECT_EQ(value("t", "t1", "added"), "");  // never filled in
  }
}

// ---- Slices ----

TEST_F(ImportOne, ADayEditedBetweenSlicesIsImportedAgain) {
  for (int d = 1; d <= 9; ++d) save("- [ ] task " + std::to_string(d) + "\nline\n", "2025-06-0" + std::to_string(d));
  device();
  // A budget of 0 still does one unit per call, which forces many slices; 100 ms may finish in a
  // single one.
  for (auto budget : {std::chrono::milliseconds(0), std::chrono::milliseconds(100)}) {
    SCOPED_TRACE(budget.count());
    // Drops the registers and the saved progress, so each budget imports from the beginning; the
    // day texts stay.
    ASSERT_TRUE(db().exec("DELETE FROM sync_reg; DELETE FROM sync_kv WHERE key IN ('import', 'imported')").ok());
    const std::string changed = "- [ ] task 1 changed " + std::to_string(budget.count()) + "\nline\nmore\n";
    bool done = false;
    // The cap turns an import that never finishes into a failed comparison instead of an endless
    // loop. One routine step, nine days and one chunk of tasks stay far below 100.
    for (int slice = 0; slice < 100 && !done; ++slice) {
      auto result = state::import(db(), false, budget);
      ASSERT_TRUE(result.ok()) << result.error().text();
      done = *result;
      // The first day is imported by the first slice; it changes before
      // the next slice (or, when one slice did it all, before the close).
      if (slice == 0) save(changed, "2025-06-01");
    }
    // Must pick up the first day again, because its rev no longer equals the one recorded when it
    // was imported.
    ASSERT_TRUE(state::finish_import(db(), false).ok());
    EXPECT_EQ(testing_support::rebuilt_day(db(), "2025-06-01"), changed);
    for (int d = 2; d <= 9; ++d)
      EXPECT_EQ(testing_support::rebuilt_day(db(), "2025-06-0" + std::to_string(d)),
                "- [ ] task " + std::to_string(d) + "\nline\n");
    // While `imported` is set, import answers true at once without doing any work.
    ASSERT_TRUE(state::kv_set(db(), "imported", std::nullopt).ok());
  }
}

// Two copies of one database import to the same line and task uids.
TEST_F(ImportOne, TwoCopiesOfOneHistoryGiveTheSameUids) {
  save("# Week\n- [ ] a\n- [ ] b\nnotes\nnotes\n", "2025-06-01");
  // Saving again without b and one of the notes gives the history a removed task and more than one
  // version.
  save("# Week\n- [ ] a\nnotes\n", "2025-06-01");
  save("plain\n", "2025-06-02");
  const std::filesystem::path copy = s_.dir().path() / "copy.sqlite";
  // Copied before either side has a device id or registers, so both imports start from identical
  // rows.
  ASSERT_TRUE(db().exec("VACUUM INTO '" + copy.string() + "'").ok());
  auto other = testing_support::open_quiet(copy);
  ASSERT_TRUE(other.ok());
  // Collects kind, uid and field but leaves out value, stamp and dev, since dev differs between
  // the two copies by design.
  auto keys = [](store::Connection& d, const std::string& dev) {
    EXPECT_TRUE(state::kv_set(d, "device", dev).ok());
    EXPECT_TRUE(state::finish_import(d, false).ok());
    std::set<std::string> out;
    for (const state::Reg& r : testing_support::registers(d))
      if (r.kind == "l" || r.kind == "t") out.insert(r.kind + " " + r.uid + " " + r.field);
    return out;
  };
  const auto mine = keys(db(), kMe);
  // Two empty sets would also be equal, so this makes sure the comparison below has something to
  // compare.
  EXPECT_FALSE(mine.empty());
  EXPECT_EQ(keys(other->db(), kPeer), mine);
}

}  // namespace import_one_test
}  // namespace
