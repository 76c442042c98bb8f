// Sync rounds among simulated devices: a clock far ahead, a purge meeting
// an edit, and random edit scripts that must leave every device showing the
// same pages, task rows and settings.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/store/day.h"
#include "core/sync/kv.h"
#include "core/sync/reg.h"
#include "core/testing/devices.h"
#include "core/testing/store_fixture.h"
#include "core/testing/synced.h"

namespace {

namespace state = corvane::sync::state;
using testing_support::ClockScope;
using testing_support::Device;

constexpr std::int64_t kNow = 1'750'000'000'000;
constexpr std::int64_t kDayMs = 86'400'000;

std::string setting(Device& d, const std::string& key) {
  auto q = d.db().prepare("SELECT value FROM setting WHERE key = ?1");
  q->bind(1, key);
  std::string v = *q->step() ? q->text(0) : "";
  q->reset();
  return v;
}

// A device whose clock runs 61 days ahead loses to a current value; a
// value of its own that stands alone is kept demoted until the clock check
// finds it within 60 days of the local clock, and then takes its stamp back.
TEST(Rounds, AClockFarAheadLosesUntilItIsInRange) {
  ClockScope clock{kNow};
  Device ahead{"00000000000000aa"}, here{"00000000000000bb"}, other{"00000000000000cc"};
  ASSERT_TRUE(other.store().set_setting("panda_name", "1").ok());
  other.publish();
  const std::int64_t future = kNow + 61 * kDayMs;
  clock.set(future);
  ASSERT_TRUE(ahead.store().set_setting("panda_name", "2").ok());
  ASSERT_TRUE(ahead.store().set_setting("view", "dark").ok());
  ahead.publish();

  clock.set(kNow + 1000);
  here.receive(other);
  here.receive(ahead);
  here.take_in();
  EXPECT_EQ(setting(here, "panda_name"), "1");
  EXPECT_EQ(setting(here, "view"), "dark");
  auto theme = state::read_reg(here.db(), "s", "view", "v");
  ASSERT_TRUE(theme.ok() && *theme);
  EXPECT_LT((*theme)->ms, 0);  // loses to anything written since
  EXPECT_EQ(*state::kv_get(here.db(), "ahead"), "1");

  // Two days on, the other clock is 59 days ahead: in range.
  clock.set(kNow + 2 * kDayMs);
  here.take_in();
  theme = state::read_reg(here.db(), "s", "view", "v");
  ASSERT_TRUE(theme.ok() && *theme);
  EXPECT_GE((*theme)->ms, future);
  EXPECT_EQ(setting(here, "view"), "dark");
  // Nothing is ahead any more: the check stops looking.
  here.take_in();
  EXPECT_FALSE(*state::kv_get(here.db(), "ahead"));
}

}  // namespace
