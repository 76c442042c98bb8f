/*
 * Runs the calendar family's real commands on a test store under a fixed clock and time zone. Most
 * tests fill the store directly through t.db.raw, then call a command by name and compare its JSON
 * or its message. Expected messages go through l10n::fill, as the fixture sets no language.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/commands/families.h"
#include "app/testing/commands.h"
#include "core/base/l10n.h"
#include "core/store/day.h"
#include "core/store/store.h"
#include "core/testing/support.h"

namespace {

using testing_support::ClockScope;
using testing_support::TzScope;

// Milliseconds since the epoch: 1,797,498,000 seconds is 09:00 UTC, and Warsaw is one hour ahead
// in December.
constexpr std::int64_t kMorning = 1'797'498'000'000;  // 2026-12-17 10:00 in Warsaw

struct Calendar : ::testing::Test {
  Calendar() { app::register_calendar_commands(t.table); }

  app::Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    return t.run(name, std::move(args));
  }

  // Zone and clock are declared before t, so they are in force when it is built and until it is
  // destroyed.
  TzScope zone{"Europe/Warsaw"};
  ClockScope clock{kMorning};
  app::testing::Commands t;
};

// The limit counts the days between the two dates, not the dates covered. From 2026-11-01,
// 2027-01-03 is 63 days away and refused, while 2027-01-02 is 62 away and fits.
TEST_F(Calendar, RangeOfTheCalendarIsAtMost62Days) {
  const app::Answer wide = call("calendar", {{"from", "2026-11-01"}, {"to", "2027-01-03"}});
  EXPECT_FALSE(wide.ok);
  EXPECT_EQ(wide.text, l10n::fill("Choose a range of at most 62 days."));
  const app::Answer fits = call("calendar", {{"from", "2026-11-01"}, {"to", "2027-01-02"}});
  EXPECT_TRUE(fits.ok) << fits.text;
}

TEST_F(Calendar, SearchFilterFromTheOptionalArguments) {
  ASSERT_TRUE(t.db.raw([](store::Store& s) { return s.save("2026-12-15", 0, "- [x] Tea #home\n- [ ] Tea run\n"); }));
  const std::string any = call("search", {{"query", "tea"}}).text;
  // Asking for open and done together filters nothing, so the answer equals the one without either
  // switch.
  EXPECT_EQ(call("search", {{"query", "tea"}, {"open", true}, {"done", true}}).text, any);
  EXPECT_EQ(call("search", {{"query", "tea"}, {"open", nullptr}, {"labels", nullptr}, {"from", nullptr}}).text, any);
  const std::string done = call("search", {{"query", "tea"}, {"done", true}}).text;
  EXPECT_NE(done.find("Tea #home"), std::string::npos);
  EXPECT_EQ(done.find("Tea run"), std::string::npos);
  // The label matches Tea #home, but its day, the 15th, lies before the lower bound, so the list
  // is empty.
  EXPECT_EQ(call("search", {{"query", "tea"}, {"labels", {"home"}}, {"from", "2026-12-16"}}).text, "[]");
}

// Until the setting is written, the answer changes once a sample day exists. After that the
// setting decides both ways: false shows the guide again although the day is still there.
TEST_F(Calendar, OnboardingFollowsTheSettingOnceSet) {
  EXPECT_EQ(call("onboarding").text, R"({"show":true})");
  EXPECT_EQ(call("sample_day", {{"date", "2026-12-17"}}).text, "true");
  EXPECT_EQ(call("onboarding").text, R"({"show":false})");
  EXPECT_EQ(call("sample_day", {{"date", "2026-12-18"}}).text, "false");
  EXPECT_EQ(call("set_onboarded", {{"done", false}}).text, R"({"show":true})");
  EXPECT_EQ(call("set_onboarded", {{"done", true}}).text, R"({"show":false})");
}

TEST_F(Calendar, RevisionsAndTheirRefusals) {
  ASSERT_TRUE(t.db.raw([](store::Store& s) { return s.save("2026-12-17", 0, "- [ ] One\n"); }));
  // Saving on top of revision 1 leaves "One" as an older version, which the calls below read and
  // restore.
  ASSERT_TRUE(t.db.raw([](store::Store& s) { return s.save("2026-12-17", 1, "- [ ] Two\n"); }));
  // In a raw literal \n is two characters, which is the JSON escape the answer contains.
  EXPECT_EQ(call("revision", {{"date", "2026-12-17"}, {"rev", 1}}).text, R"("- [ ] One\n")");
  const app::Answer gone = call("revision", {{"date", "2026-12-17"}, {"rev", 9}});
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.text, l10n::fill("That version is not kept any more."));
  const app::Answer bad = call("revision", {{"date", "not a date"}, {"rev", 1}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.text, l10n::fill("\"{d}\" is not a date. Use YYYY-MM-DD.", {{"d", "not a date"}}));
  const app::Answer back = call("restore_revision", {{"date", "2026-12-17"}, {"rev", 1}});
  ASSERT_TRUE(back.ok) << back.text;
  EXPECT_NE(back.text.find(R"("body":"- [ ] One\n")"), std::string::npos) << back.text;
}

// Tea, Milk and Bread make 3; the ticked Cake is left out. Both ends of the range count, as
// 2026-12-16 to 2026-12-16 gives 1.
TEST_F(Calendar, UnfinishedCountIsTheNumberOfTheListsTasks) {
  EXPECT_EQ(call("unfinished_count", {{"from", "0001-01-01"}, {"to", "2026-12-16"}}).text, "0");
  ASSERT_TRUE(t.db.raw([](store::Store& s) { return s.save("2026-12-15", 0, "- [ ] Tea\n- [x] Cake\n- [ ] Milk\n"); }));
  ASSERT_TRUE(t.db.raw([](store::Store& s) { return s.save("2026-12-16", 0, "- [ ] Bread\n"); }));
  ASSERT_TRUE(t.db.raw([](store::Store& s) { return s.save("2026-12-17", 0, "- [ ] Today\n"); }));
  struct Case {
    const char* from;
    const char* to;
    const char* want;
  } cases[] = {
      {"0001-01-01", "2026-12-16", "3"},
      {"2026-12-16", "2026-12-16", "1"},
      {"2026-12-17", "2026-12-31", "1"},
      {"2026-12-18", "2026-12-31", "0"},
  };
  for (const auto& c : cases) {
    const app::Answer a = call("unfinished_count", {{"from", c.from}, {"to", c.to}});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, c.want) << c.from << " " << c.to;
  }
}

}  // namespace
