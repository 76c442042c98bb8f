// Applying registers back to task rows and day pages. Most tests write on
// one store, hand every register to a second one and apply there: the
// second store must end with the same page and the same task rows.
#include "core/sync/apply.h"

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
#include "core/sync/crypt.h"
#include "core/sync/json.h"
#include "core/sync/reg.h"
#include "core/testing/store_fixture.h"
#include "core/testing/synced.h"

namespace {

namespace state = corvane::sync::state;
using nlohmann::json;
using testing_support::ClockScope;
using testing_support::TempStore;

constexpr const char* kDay = "2024-05-01";
constexpr std::int64_t kStart = 1'714'550'400'000;  // 2024-05-01 08:00 UTC

TEST(PlaceholderRoutineId, MinusTheFirstTwelveHexDigits) {
  for (const char* routine : {"aaaaaaaaaaaaaaaaaaaaaaaa", "0123456789abcdef01234567", ""}) {
    const std::string hex = corvane::sync::crypt::derived_id({routine}).substr(0, 12);
    const std::int64_t n = std::stoll(hex, nullptr, 16);
    EXPECT_EQ(state::placeholder_routine_id(routine), n < 2 ? -1 : -n) << routine;
  }
}

TEST(BlockOffset, CheckedSubtraction) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  auto drop = [](const json& pos) { return json::array({kDay, 1, "", nullptr, nullptr, pos, "x"}); };
  struct Case {
    json mine, head;
    std::optional<std::size_t> want;
  };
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
  EXPECT_TRUE(state::purged_drop(json::array({kDay, 1, "", nullptr, nullptr, 0, "", json::array()})));
  EXPECT_FALSE(state::purged_drop(json::array({kDay, 1, "- [ ] x", nullptr, nullptr, 0, ""})));
  EXPECT_FALSE(state::purged_drop(json::array({kDay, 1, "", nullptr, nullptr, 0})));
  EXPECT_FALSE(state::purged_drop(json()));
}

}  // namespace
