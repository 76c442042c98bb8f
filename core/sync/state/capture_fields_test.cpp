// The capture of task fields, hand-outs, purges and the other records, and
// what a failed capture leaves behind.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/store/day.h"
#include "core/store/store.h"
#include "core/sync/keys/crypt.h"
#include "core/sync/state/reg.h"
#include "core/sync/state/state.h"
#include "core/testing/routine_fixture.h"
#include "core/testing/store_fixture.h"
#include "core/testing/synced.h"

namespace {
namespace capture_fields_test {

namespace state = corvane::sync::state;
using nlohmann::json;
using testing_support::ClockScope;
using testing_support::TempStore;
using testing_support::value_of;

constexpr const char* kDay = "2024-05-01";
constexpr std::int64_t kStart = 1'714'550'400'000;  // 2024-05-01 08:00 UTC

// Each test changes the store through its write calls, then reads the registers that the capture
// left behind as part of that write. The clock is set to kStart before sync starts and moves only
// on tick(), so a register's stamp tells which step of a test wrote it.
class Fields : public ::testing::Test {
 protected:
  Fields() : clock_(kStart) { testing_support::start_sync(db()); }
  store::Connection& db() { return store_.db(); }
  // Moves now_ and the clock together, so that now_ is always the stamp of writes made after the
  // latest tick.
  void tick() { clock_.set(now_ += 1000); }

  // The uid of the live task at `index` of the day.
  std::string task_uid(std::size_t index, const std::string& day = kDay) {
    auto q = db().prepare("SELECT uid FROM task WHERE date = ?1 AND pos = ?2 AND removed_at IS NULL");
    q->bind_all(day, static_cast<std::int64_t>(index));
    // A missing task is only reported here, not fatal: the ASSERT macros need a function that
    // returns void.
    EXPECT_TRUE(*q->step());
    return q->text(0);
  }

  // The fields of the task's registers, without its line registers.
  std::set<std::string> task_fields(const std::string& uid) {
    std::set<std::string> out;
    for (const std::string& f : testing_support::fields_of(db(), uid)) {
      // Skips the two leading characters and reads up to the next space: "t note x" gives find = 6
      // and length 4, so "note". Without a second space the length is huge and substr takes the
      // rest.
      const std::string field = f.substr(2, f.find(' ', 2) - 2);
      if (field != "at" && field != "s" && field != "in" && field != "o" && field != "p") out.insert(field);
    }
    return out;
  }

  // The bound is exclusive, so callers pass now_ - 1 to include what was stamped at now_ itself.
  std::vector<state::Reg> written_since(std::int64_t since) {
    std::vector<state::Reg> out;
    for (state::Reg& r : testing_support::registers(db()))
      if (r.ms > since) out.push_back(std::move(r));
    return out;
  }

  TempStore store_;
  ClockScope clock_;
  std::int64_t now_ = kStart;
};

TEST_F(Fields, FirstCaptureWritesNoDefaults) {
  tick();
  ASSERT_TRUE(store_->add_task(kDay, "plain", {}).ok());
  const std::string uid = task_uid(0);
  // Only the fields that differ from their defaults; the added time always.
  EXPECT_EQ(task_fields(uid), (std::set<std::string>{"added"}));
  // Empty means no register at all; a register that holds an empty note would read as a pair of
  // quotes, as it does after a purge.
  EXPECT_EQ(value_of(db(), "t", uid, "note"), "");
}

TEST_F(Fields, OnlyWhatChangedIsWritten) {
  tick();
  store::Extras extras;
  extras.note = "first";
  ASSERT_TRUE(store_->add_task(kDay, "call", extras).ok());
  const std::string uid = task_uid(0);
  EXPECT_EQ(value_of(db(), "t", uid, "note"), "\"first\"");

  tick();
  const std::int64_t before = now_ - 1;
  ASSERT_TRUE(store_->edit_task(kDay, 0, "call", std::nullopt, std::string("second"), std::nullopt).ok());
  auto w = written_since(before);
  // One register in total: the unchanged text, indent and placement of the task's line must not be
  // stamped again either.
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].field, "note");
  EXPECT_EQ(w[0].val, "\"second\"");

  // The same values again write nothing.
  tick();
  ASSERT_TRUE(store_->edit_task(kDay, 0, "call", std::nullopt, std::string("second"), std::nullopt).ok());
  EXPECT_TRUE(written_since(now_ - 1).empty());
}

TEST_F(Fields, APlannedStartAloneIsASlotWithoutLength) {
  tick();
  ASSERT_TRUE(store_->add_task(kDay, "swim", {}).ok());
  const std::string uid = task_uid(0);
  tick();
  // The column is set inside a store write so that the capture runs on it. With no length beside
  // the start, the second element of the slot is null.
  ASSERT_TRUE(store_->write([&] { return db().run("UPDATE task SET start = 600 WHERE uid = ?1", uid); }).ok());
  EXPECT_EQ(value_of(db(), "t", uid, "slot"), "[600,null]");
}

TEST_F(Fields, RemovalListsTheTasksRemovedTogether) {
  tick();
  auto d = store_->day(kDay);
  // The indent makes b and c children of a, so removing a takes them along, while d stays.
  ASSERT_TRUE(store_->save(kDay, d->rev, "- [ ] a\n  - [ ] b\n  - [ ] c\n- [ ] d").ok());
  const std::string a = task_uid(0), b = task_uid(1), c = task_uid(2);
  tick();
  ASSERT_TRUE(store_->remove_task(kDay, 0, "a").ok());
  for (const std::string& u : {a, b, c}) {
    auto drop = json::parse(value_of(db(), "t", u, "drop"));
    ASSERT_TRUE(drop.is_array() && drop.size() == 8) << drop;
    // The last element of the drop names the whole group in text order, and each member carries
    // the same list, not just the parent.
    EXPECT_EQ(drop[7], json::array({a, b, c})) << u;
    EXPECT_EQ(value_of(db(), "t", u, "gone"), "true");
  }
  EXPECT_EQ(testing_support::rebuilt_day(db(), kDay), "- [ ] d");
  // Asking with a child's uid still answers the whole group, parent included.
  auto lines = state::dropped_lines(db(), b);
  ASSERT_TRUE(lines.ok());
  EXPECT_EQ(*lines, (std::vector<std::string>{a, b, c}));
}

TEST_F(Fields, PurgeBlanksTheTextBearingRegisters) {
  tick();
  store::Extras extras;
  extras.note = "secret note";
  extras.link = "https://example.com";
  ASSERT_TRUE(store_->add_task(kDay, "secret", extras).ok());
  const std::string uid = task_uid(0);
  tick();
  auto id = store_->remove_task(kDay, 0, "secret");
  ASSERT_TRUE(id.ok());
  tick();
  ASSERT_TRUE(store_->purge_task(*id).ok());
  // Purging overwrites these registers with an empty text instead of deleting them.
  EXPECT_EQ(value_of(db(), "t", uid, "s"), "\"\"");
  EXPECT_EQ(value_of(db(), "t", uid, "note"), "\"\"");
  EXPECT_EQ(value_of(db(), "t", uid, "link"), "\"\"");
  EXPECT_TRUE(state::is_purged_drop(value_of(db(), "t", uid, "drop")));
  // Looks through every register of every record, so a copy of the text or note left under another
  // field fails too. The link doesn't contain the word, hence its own check above.
  for (const state::Reg& r : testing_support::registers(db()))
    EXPECT_EQ(r.val.find("secret"), std::string::npos) << r.field;
}

// Uses a bare store because the fixture would start sync.
TEST(FieldsBeforeSync, PurgeBeforeSyncLeavesRegistersAlone) {
  TempStore store;
  ASSERT_TRUE(store->add_task(kDay, "secret", {}).ok());
  auto id = store->remove_task(kDay, 0, "secret");
  ASSERT_TRUE(id.ok());
  ASSERT_TRUE(store->purge_task(*id).ok());
  EXPECT_TRUE(testing_support::registers(store.db()).empty());
}

TEST_F(Fields, AFailedCaptureLeavesNothingAndTheNextWriteCatchesUp) {
  tick();
  // Runs the real capture first and fails afterwards, so registers have already been written when
  // the error comes back. Finding none later shows they were undone, not merely never made.
  state::set_capture_for_testing([](store::Connection& c) -> store::Status {
    if (auto s = state::capture(c); !s) return s;
    return store::Error::message("test failure");
  });
  auto d = store_->day(kDay);
  // The save itself must succeed although its capture fails.
  ASSERT_TRUE(store_->save(kDay, d->rev, "- [ ] one\n\ntext").ok());
  state::set_capture_for_testing(nullptr);
  EXPECT_TRUE(testing_support::registers(db()).empty());
  EXPECT_FALSE(testing_support::dirty(db()).empty());

  tick();
  auto done = store_->set_done(kDay, 0, "one", true);
  ASSERT_TRUE(done.ok()) << done.error().text();
  // The blank line and the text come from the earlier save, so this write captured them as well as
  // its own change.
  EXPECT_EQ(testing_support::rebuilt_day(db(), kDay), "- [x] one\n\ntext");
  EXPECT_TRUE(testing_support::dirty(db()).empty());
}

TEST_F(Fields, LostDeviceIdFailsTheCaptureAndKeepsTheChanges) {
  ASSERT_TRUE(db().run("DELETE FROM sync_kv WHERE key = 'device'").ok());
  auto d = store_->day(kDay);
  ASSERT_TRUE(store_->save(kDay, d->rev, "text").ok());
  EXPECT_TRUE(testing_support::registers(db()).empty());
  // The day stays marked as changed, which is what lets a later capture pick it up.
  EXPECT_EQ(testing_support::dirty(db()), (std::vector<std::string>{"day 2024-05-01"}));
}

TEST_F(Fields, SettingsAndPurchases) {
  tick();
  ASSERT_TRUE(store_->write([&] {
    return db().run("INSERT INTO setting(key, value) VALUES('panda_name', 'Bo'), ('week_start', '7')");
  }).ok());
  EXPECT_EQ(value_of(db(), "s", "panda_name", "v"), "\"Bo\"");
  // No register exists for this row: not every setting is captured.
  EXPECT_EQ(value_of(db(), "s", "week_start", "v"), "");

  tick();
  ASSERT_TRUE(store_->write([&] {
    return db().run("INSERT INTO purchase(item, cost, active, at) VALUES('tulips', 5, 1, 100), ('pebble', 3, 0, 90)");
  }).ok());
  // The register pairs cost with time, here 5 and 100; the active flag goes into its own register.
  EXPECT_EQ(value_of(db(), "b", "tulips", "buy"), "[5,100]");
  EXPECT_EQ(value_of(db(), "b", "tulips", "on"), "true");
  EXPECT_EQ(value_of(db(), "b", "pebble", "buy"), "[3,90]");
  EXPECT_EQ(value_of(db(), "b", "pebble", "on"), "");  // off is its default
}

// Two devices hand out the same routine on the same day: the task, its
// line and the log entry carry the same uids and the same stamps.
TEST(HandOut, TwoDevicesStampTheSameTask) {
  std::vector<std::string> seen[2];
  for (int device = 0; device < 2; ++device) {
    // The devices run an hour apart, at 06:00 and 07:00, so equal stamps can't come from the
    // clock.
    testing_support::RoutineStore r("UTC", "2024-05-01 0" + std::to_string(6 + device) + ":00");
    testing_support::start_sync(r.db(), device ? "devB" : "devA");
    r.add("Water plants", R"({"unit":"day","start":"2024-06-01"})");
    // Both stores need the same routine uid, since the task's uid is derived from it and the day,
    // with no device in it.
    ASSERT_TRUE(r.s().write([&] { return r.db().run("UPDATE routine SET uid = 'r1'"); }).ok());
    ASSERT_TRUE(r.s().hand_out("2024-06-01", false, std::nullopt).ok());
    const std::string uid = corvane::sync::crypt::derived_id({"handout", "r1", "2024-06-01"});
    ASSERT_EQ(r.rows("2024-06-01").at(0).uid, uid);
    // Compares kind, field and stamp in order; values are left out.
    for (const state::Reg& reg : testing_support::registers(r.db()))
      if (reg.uid == uid || reg.kind == "g") seen[device].push_back(reg.kind + " " + reg.field + " " + std::to_string(reg.ms));
    // Fifteen characters reach just past the day, up to the opening quote of the parent.
    EXPECT_EQ(value_of(r.db(), "t", uid, "at").substr(0, 15), "[\"2024-06-01\",\"");
  }
  // Two empty lists would also compare equal.
  EXPECT_FALSE(seen[0].empty());
  EXPECT_EQ(seen[0], seen[1]);
}

}  // namespace capture_fields_test
}  // namespace
