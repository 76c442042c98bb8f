// The sync side of a restored copy: a fresh device, the copy's own data
// taken into the registers stamped to lose, the old device retired, sync
// off and the reason stored.
#include <gtest/gtest.h>

#include <string>

#include "core/store/day.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/reg.h"
#include "core/sync/state/state.h"
#include "core/testing/store_fixture.h"
#include "core/testing/synced.h"

namespace {
namespace reset_test {

namespace state = corvane::sync::state;
using testing_support::ClockScope;
using testing_support::TempStore;

// Restores are played by calling reset_after_restore on a temporary store and reading back its
// settings, registers and dirty rows. What the store holds beforehand, together with the two
// arguments about the replaced data, decides whether the reset runs and which old device ids it
// retires.
constexpr std::int64_t kNow = 1'750'000'000'000;
const std::string kOld = "00000000000000aa";

class Reset : public ::testing::Test {
 protected:
  store::Connection& db() { return s_.db(); }
  std::optional<std::string> kv(const std::string& key) { return *state::kv_get(db(), key); }
  // The day is read first because save needs its current rev.
  void save(const std::string& date, const std::string& body) {
    auto d = s_->day(date);
    ASSERT_TRUE(d.ok());
    ASSERT_TRUE(s_->save(date, d->rev, body).ok());
  }

  // Declared before s_, so it is constructed first and destroyed last, and the store lives within
  // its scope.
  ClockScope clock_{kNow};
  TempStore s_;
};

TEST_F(Reset, ACopyNeverImportedIsImportedToLose) {
  save("2025-06-01", "- [ ] one\nplain\n");
  ASSERT_TRUE(state::kv_set(db(), "device", kOld).ok());
  ASSERT_TRUE(state::kv_set(db(), "on", "1").ok());
  // The copy has no "imported" key, so only the true argument gets past the early return. The
  // empty present device leaves kOld as the one id to retire.
  ASSERT_TRUE(state::reset_after_restore(db(), true, "").ok());
  EXPECT_EQ(kv("imported"), "1");
  ASSERT_TRUE(kv("device"));
  EXPECT_NE(*kv("device"), kOld);
  EXPECT_EQ(kv("need_snap"), "1");
  EXPECT_FALSE(kv("on"));
  EXPECT_TRUE(kv("error"));
  EXPECT_EQ(testing_support::rebuilt_day(db(), "2025-06-01"), "- [ ] one\nplain\n");
  int retired = 0;
  for (const state::Reg& r : testing_support::registers(db())) {
    if (r.kind == "x") {
      EXPECT_EQ(r.uid, kOld);
      ++retired;
      continue;
    }
    // Stamp 1 loses to any greater stamp, whatever the device; the "x" register is exempt from
    // this check.
    EXPECT_EQ(r.ms, 1) << r.kind << " " << r.uid << " " << r.field;
    EXPECT_EQ(r.dev, *kv("device"));
  }
  EXPECT_EQ(retired, 1);
  EXPECT_TRUE(testing_support::dirty(db()).empty());
}

TEST_F(Reset, NothingToDoWhenNeitherSideWasImported) {
  save("2025-06-01", "- [ ] one\n");
  const std::string before = testing_support::snapshot(db());
  // With false and no "imported" key the function returns before its first write, so the snapshots
  // must match.
  ASSERT_TRUE(state::reset_after_restore(db(), false, "").ok());
  EXPECT_EQ(testing_support::snapshot(db()), before);
  EXPECT_FALSE(kv("imported"));
  EXPECT_FALSE(kv("device"));
}

TEST_F(Reset, ACopyWithoutADeviceRetiresNone) {
  testing_support::start_sync(db(), kOld);
  // Both ids are now empty, so neither want_snapshot call is reached.
  ASSERT_TRUE(state::kv_set(db(), "device", std::nullopt).ok());
  ASSERT_TRUE(state::reset_after_restore(db(), true, "").ok());
  EXPECT_TRUE(kv("device"));
  for (const state::Reg& r : testing_support::registers(db())) EXPECT_NE(r.kind, "x");
}

}  // namespace reset_test
}  // namespace
