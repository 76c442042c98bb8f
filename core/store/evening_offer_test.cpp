// The header's offer alone answers what the whole evening view says of it,
// over random days, clocks, reminder settings and closed days.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "core/base/dates.h"
#include "core/store/evening.h"
#include "core/store/store.h"
#include "core/testing/days.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

using testing_support::put_day;

// Page, closed day and clock each draw from these three neighbouring days on their own, so the
// closed day can lie before, on or after the day asked about.
constexpr const char* kDays[] = {"2024-05-12", "2024-05-13", "2024-05-14"};

class EveningOffer : public testing_support::StoreTest {
 protected:
  EveningOffer() : StoreTest("Europe/Warsaw", 1'715'594'400'000) {}  // 2024-05-13 12:00 in Warsaw
};

// Joins zero to four lines, repeats allowed. An empty page, or one of notes and headings alone,
// holds no task and so must bring no offer.
std::string random_page(std::mt19937& rng) {
  static const char* const kLines[] = {"- [ ] Report\n", "- [x] Call Ann\n", "  - [ ] Draft\n", "Notes only\n",
                                       "- [ ] Walk #home\n", "# Heading\n", "- [x] Post office\n"};
  std::string page;
  const int lines = static_cast<int>(rng() % 5);
  for (int i = 0; i < lines; ++i) page += kLines[rng() % std::size(kLines)];
  return page;
}

TEST_F(EveningOffer, AgreesWithTheWholeEveningView) {
  // The fixed seed gives the same rounds on each run, so the round number in a failure can be
  // reproduced.
  std::mt19937 rng(20261219);
  static const char* const kSwitch[] = {"on", "off", "yes", ""};
  static const char* const kTimes[] = {"16:00", "16:45", "20:00", "9:30", "soon", "00:00", "17:00"};
  int offered = 0, tried = 0;
  for (int round = 0; round < 300; ++round) {
    const char* day = kDays[rng() % std::size(kDays)];
    // About one round in three writes no page, so pages from earlier rounds stay in play.
    if (rng() % 3) {
      ASSERT_TRUE(put_day(s(), day, random_page(rng)));
    }
    ASSERT_TRUE(s().set_setting("evening", kSwitch[rng() % std::size(kSwitch)]));
    ASSERT_TRUE(s().set_setting("evening_at", kTimes[rng() % std::size(kTimes)]));
    if (rng() % 4 == 0) {
      ASSERT_TRUE(s().set_setting("closed_day", kDays[rng() % std::size(kDays)]));
    }
    // A minute of the day from 0 to 1439: 1005 becomes "16:45", which is also one of the reminder
    // times.
    const int minute = static_cast<int>(rng() % (24 * 60));
    char clock[6];
    std::snprintf(clock, sizeof clock, "%02d:%02d", minute / 60, minute % 60);
    auto at = store::resolve_time(clock, kDays[rng() % std::size(kDays)]);
    ASSERT_TRUE(at) << clock;
    const std::int64_t when = *at + static_cast<std::int64_t>(rng() % 60);
    auto whole = s().evening(when);
    ASSERT_TRUE(whole) << whole.error().text();
    auto offer = s().evening_offer(when);
    ASSERT_TRUE(offer) << offer.error().text();
    EXPECT_EQ(*offer, whole->offer) << "round " << round << " at " << clock;
    // The bool adds 0 or 1.
    offered += whole->offer;
    ++tried;
  }
  // Both answers were seen, so the comparison is not one-sided.
  EXPECT_GT(offered, 0);
  EXPECT_LT(offered, tried);
}

}  // namespace
