/*
 * Calls the look-back and game commands on a test store at a pinned moment and checks the answers
 * as JSON text. Refusals must leave the store snapshot unchanged, commands that depend on the day
 * must follow the clock the test sets, and names must come out in the expected language.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "app/commands/families.h"
#include "app/testing/commands.h"
#include "core/base/l10n.h"
#include "core/store/day.h"
#include "core/store/store.h"
#include "core/testing/support.h"

namespace {
namespace progress_commands_test {

using testing_support::ClockScope;
using testing_support::LangScope;
using testing_support::TzScope;

constexpr std::int64_t kMorning = 1'797'498'000'000;  // 2026-12-17 10:00 in Warsaw

struct Progress : ::testing::Test {
  Progress() { app::register_progress_commands(t.table); }

  app::Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    return t.run(name, std::move(args));
  }

  // Set before t, so the store is created under the pinned zone and clock.
  TzScope zone{"Europe/Warsaw"};
  ClockScope clock{kMorning};
  app::testing::Commands t;
};

TEST_F(Progress, RefusalsAreTheStoresAndChangeNothing) {
  struct Case {
    const char* name;
    nlohmann::json args;
    const char* message;
  };
  // A null message checks the refusal alone, as for month 13 or a date of "yesterday". The two
  // visit numbers need all 64 bits: 2^63 cut to 32 bits would be 0.
  const Case cases[] = {
      {"buy", {{"id", "spaceship"}}, "There is no such thing in the shop."},
      {"buy", {{"id", "crown"}}, "Reach {place} first."},
      {"name_panda", {{"name", " \t "}}, "Every panda needs a name."},
      {"visit", {{"region", std::numeric_limits<std::uint64_t>::max()}}, "The panda has not been there yet."},
      {"visit", {{"region", std::uint64_t{1} << 63}}, "The panda has not been there yet."},
      {"wear", {{"id", "flower"}, {"on", true}}, "You don't have the {item} yet."},
      {"season", {{"month", true}, {"date", "2026-13-01"}}, nullptr},
      {"progress", {{"from", "2026-12-01"}, {"to", "yesterday"}}, nullptr},
  };
  for (const Case& c : cases) {
    const std::string before = t.snapshot();
    const app::Answer a = call(c.name, c.args);
    EXPECT_FALSE(a.ok) << c.name << " " << c.args;
    // A message with a placeholder is not compared, since the filled-in value isn't in the table.
    if (c.message && std::string(c.message).find('{') == std::string::npos) {
      EXPECT_EQ(a.text, l10n::fill(c.message));
    }
    EXPECT_EQ(t.snapshot(), before) << c.name;
    // Events are not cleared between cases, so one sent by an earlier case would show here as
    // well.
    EXPECT_TRUE(t.shell.events.empty());
  }
}

TEST_F(Progress, TimedBodiesAskTheStoresClock) {
  ASSERT_TRUE(t.db.raw([](store::Store& s) { return s.save("2026-12-16", 0, "- [ ] Left over\n"); }));
  ASSERT_TRUE(t.db.raw([](store::Store& s) { return s.save("2026-12-17", 0, "- [x] Done\n- [ ] Open\n"); }));
  // No date is passed, so the body hands the store an empty day and the clock decides: the 17th,
  // with the 18th as tomorrow.
  const app::Answer evening = call("evening");
  ASSERT_TRUE(evening.ok) << evening.text;
  EXPECT_NE(evening.text.find(R"("date":"2026-12-17","tomorrow":"2026-12-18")"), std::string::npos) << evening.text;
  // The header's answer is the offer alone: not before 17:00, then until the day is closed.
  EXPECT_EQ(call("evening_offer").text, R"({"offer":false})");
  // 10:00 plus 7 hours is exactly 17:00, the first moment of the offer.
  clock.set(kMorning + 7 * 3'600'000);
  EXPECT_NE(call("evening").text.find(R"({"offer":true,)"), std::string::npos);
  EXPECT_EQ(call("evening_offer").text, R"({"offer":true})");
  clock.set(kMorning);
  const app::Answer review = call("review");
  ASSERT_TRUE(review.ok) << review.text;
  EXPECT_NE(review.text.find(R"("date":"2026-12-16")"), std::string::npos) << review.text;
  // A day later by the store's clock, the evening is another day's.
  clock.set(kMorning + 86'400'000);
  EXPECT_NE(call("evening").text.find(R"("date":"2026-12-18")"), std::string::npos);
  // Nothing was saved for the 18th, so there is nothing to carry over.
  EXPECT_EQ(call("close_move").text, R"({"moved":0,"left":0})");
  EXPECT_EQ(call("close_day").text, "null");
}

TEST_F(Progress, WorldAndGameAreWrittenInTheUsersLanguage) {
  // Must be in force before the expectations are built too, as l10n::fill translates them by the
  // same setting.
  LangScope polish(l10n::Lang::Polish);
  const app::Answer world = call("world");
  ASSERT_TRUE(world.ok) << world.text;
  EXPECT_NE(world.text.find(l10n::fill("Bamboo Valley")), std::string::npos) << world.text;
  EXPECT_NE(world.text.find(R"("focus":null)"), std::string::npos);
  EXPECT_NE(world.text.find(R"("fortune":null)"), std::string::npos);
  const app::Answer game = call("game");
  ASSERT_TRUE(game.ok) << game.text;
  EXPECT_NE(game.text.find(std::string(R"("level_name":")") + l10n::fill("Seed") + "\""), std::string::npos)
      << game.text;
  const app::Answer all = call("all_time");
  ASSERT_TRUE(all.ok) << all.text;
  // Unlike game, the all-time summary gives the level name untranslated, so the literal is
  // compared without l10n::fill.
  EXPECT_NE(all.text.find(R"("level_name":"Seed")"), std::string::npos) << all.text;
}

}  // namespace progress_commands_test
}  // namespace
