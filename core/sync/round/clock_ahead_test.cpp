// Two computers whose clocks lie 70 days apart, through whole rounds over
// one place: the one whose clock is ahead is told so while it is, in its
// sync status, and their pages agree again once its clock is right.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/store/day.h"
#include "core/store/store.h"
#include "core/sync/round/round.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/status.h"
#include "core/testing/devices.h"
#include "core/testing/memory_carrier.h"
#include "core/testing/outbox.h"
#include "core/testing/store_fixture.h"

namespace {
namespace clock_ahead_test {

namespace sync = corvane::sync;
namespace state = corvane::sync::state;
using testing_support::ClockScope;
using testing_support::MemoryCarrier;
using testing_support::TempStore;

constexpr std::int64_t kNow = 1'750'000'000'000;
constexpr std::int64_t kDayMs = 86'400'000;
const std::string kDate = "2026-03-02";
const std::string kAhead =
    "This computer's clock is more than 60 days ahead of your other devices, so they don't show the same pages. "
    "Set its date and time right, then sync again.";

struct ClockAhead : ::testing::Test {
  void SetUp() override { sync::set_pauses_for_testing(false); }
  void TearDown() override { sync::set_pauses_for_testing(true); }

  ClockScope clock{kNow};
  MemoryCarrier place;
  TempStore a, b;
  const std::array<std::uint8_t, 32> key = testing_support::account_key(1);

  void round(TempStore& s) {
    auto report = s->sync_run(place, key);
    ASSERT_TRUE(report.ok()) << report.error().text();
  }
  void save(TempStore& s, const std::string& body) {
    auto day = s->day(kDate);
    ASSERT_TRUE(day.ok()) << day.error().text();
    auto saved = s->save(kDate, day->rev, body);
    ASSERT_TRUE(saved.ok()) << saved.error().text();
  }
  std::string page(TempStore& s) {
    auto day = s->day(kDate);
    EXPECT_TRUE(day.ok());
    return day ? day->body : "";
  }
  std::string error(TempStore& s) {
    auto status = s->sync_status();
    EXPECT_TRUE(status.ok());
    return status && status->error ? *status->error : "";
  }
  // Rounds by turns, each computer at its own clock, until the place is
  // quiet: a few more than the changes need to travel both ways.
  void rounds(std::int64_t a_at, std::int64_t b_at, int n = 4) {
    for (int i = 0; i < n; ++i) {
      clock.set(b_at + 60'000 * i);
      round(b);
      clock.set(a_at + 60'000 * i);
      round(a);
    }
  }
};

TEST_F(ClockAhead, TheComputerAheadIsToldAndBothAgreeOnceItsClockIsRight) {
  ASSERT_TRUE(a->sync_on(place, "folder", "/sync", "Desk", key, true).ok());
  save(a, "- [ ] one\n- [ ] two\n- [ ] three\n");
  round(a);
  ASSERT_TRUE(b->sync_on(place, "folder", "/sync", "Laptop", key, false).ok());
  rounds(kNow, kNow);
  ASSERT_EQ(page(a), page(b));
  EXPECT_EQ(error(a), "");
  EXPECT_EQ(error(b), "");

  // B's clock jumps 70 days ahead; both reorder the same day.
  const std::int64_t ahead = kNow + 70 * kDayMs;
  clock.set(ahead);
  save(b, "- [ ] three\n- [ ] one\n- [ ] two\n");
  clock.set(kNow + 600'000);
  save(a, "- [ ] two\n- [ ] three\n- [ ] one\n- [ ] four\n");
  rounds(kNow + 600'000, ahead + 600'000);
  // In between, B says what is wrong and what to do; A has nothing to fix.
  EXPECT_EQ(error(b), kAhead);
  EXPECT_EQ(error(a), "");

  // B's clock is set right; the next rounds bring the two together and the
  // sentence goes.
  rounds(kNow + 3'600'000, kNow + 3'600'000);
  EXPECT_EQ(page(a), page(b));
  EXPECT_NE(page(a).find("four"), std::string::npos);
  EXPECT_EQ(error(b), "");
  EXPECT_EQ(error(a), "");
}

// A device that joins a sync whose last changes are older than 60 days is
// not told its clock is ahead: old news says nothing of its clock.
TEST_F(ClockAhead, OldChangesAloneSayNothing) {
  ASSERT_TRUE(a->sync_on(place, "folder", "/sync", "Desk", key, true).ok());
  save(a, "- [ ] written long ago\n");
  round(a);
  clock.set(kNow + 90 * kDayMs);
  ASSERT_TRUE(b->sync_on(place, "folder", "/sync", "Laptop", key, false).ok());
  round(b);
  round(b);
  EXPECT_EQ(page(b), page(a));
  EXPECT_EQ(error(b), "");
}

}  // namespace clock_ahead_test
}  // namespace
