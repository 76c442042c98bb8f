/*
 * Runs the focus and time-tracking commands by name through a command table on a test store, with
 * the time zone and the clock pinned, and compares their answers. The shell is a probe that notes
 * ticker restarts, so a test sees whether a command asked for one and whether the store lock was
 * free then. Within a test the calls share one store, so the outcome of a step can depend on those
 * before it.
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
namespace focus_commands_test {

using testing_support::ClockScope;
using testing_support::TzScope;

// 2026-12-17 10:00 in Warsaw.
constexpr std::int64_t kMorning = 1'797'498'000'000;

// A shell whose ticker does what the real one does first: read the store
// under the lock. It notes whether the lock was free when it was asked.
struct TickerProbe : app::testing::RecordingShell {
  explicit TickerProbe(app::Db& db) : db(db) {}
  void restart_ticker() override {
    // Read before the probe takes its own mutex. A held lock becomes a different string, so the
    // comparison in the test fails.
    const bool free = app::testing::db_free(db);
    std::lock_guard lock(mutex);
    did.push_back(free ? "ticker" : "ticker while Db was held");
  }
  app::Db& db;
};

// Members are built in the order they are declared: the zone and clock are set before the store
// exists, and probe comes after t because it keeps a reference to t.db.
struct Focus : ::testing::Test {
  Focus() : probe(t.db) { app::register_focus_commands(t.table); }

  app::Answer call(const std::string& name, nlohmann::json args) {
    return t.run(name, std::move(args), &probe);
  }

  TzScope zone{"Europe/Warsaw"};
  ClockScope clock{kMorning};
  app::testing::Commands t;
  TickerProbe probe;
};

TEST_F(Focus, TickerRestartsOnlyAfterSuccessWithTheLockReleased) {
  ASSERT_TRUE(t.db.raw([](store::Store& s) { return s.save("2026-12-17", 0, "- [ ] Write\n"); }));
  struct Step {
    const char* name;
    nlohmann::json args;
    bool ok;
    bool ticks;
  };
  // One sequence on one store: 0 minutes and a break of 7 are refused, the second resume fails
  // because the first already ended the break, and the two stops succeed without a tick since they
  // don't go through then_tick.
  const Step steps[] = {
      {"start_focus", {{"text", "Write"}, {"minutes", 0}}, false, false},
      {"start_focus", {{"text", "Write"}, {"minutes", 25}}, true, true},
      {"start_focus", {{"text", "Again"}}, false, false},
      {"break_focus", {{"minutes", 7}}, false, false},
      {"break_focus", {{"minutes", 5}}, true, true},
      {"resume_focus", nlohmann::json::object(), true, true},
      {"resume_focus", nlohmann::json::object(), false, false},
      {"stop_focus", nlohmann::json::object(), true, false},
      {"start_tracking", {{"date", "2026-12-17"}, {"index", 0u}, {"text", "Write"}}, true, true},
      {"start_tracking", {{"date", "2026-12-17"}, {"index", 1u}, {"text", "Gone"}}, false, false},
      {"stop_tracking", nlohmann::json::object(), true, false},
      {"trim_tracking", {{"cut", 1}, {"resume", 2}}, false, false},
  };
  for (const Step& step : steps) {
    // Leaves just this step's calls, so a second restart would show too.
    probe.did.clear();
    const app::Answer a = call(step.name, step.args);
    EXPECT_EQ(a.ok, step.ok) << step.name << " " << step.args << ": " << a.text;
    EXPECT_EQ(probe.did, step.ticks ? std::vector<std::string>{"ticker"} : std::vector<std::string>{})
        << step.name << " " << step.args;
  }
}

TEST_F(Focus, AnIndexBeyondEveryLineIsTheStoresRefusal) {
  ASSERT_TRUE(t.db.raw([](store::Store& s) { return s.save("2026-12-17", 0, "- [ ] Write\n"); }));
  // The low 32 bits of 2^63 are zero, so cutting it to 32 bits would turn it into index 0, where
  // the task really is.
  const std::uint64_t huge = std::uint64_t{1} << 63;
  const app::Answer refused = call("start_tracking", {{"date", "2026-12-17"}, {"index", huge}, {"text", "Write?"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, l10n::fill("No task \"{task}\" on that day. It may have been edited or moved.",
                                     {{"task", "Write?"}}));
  // A task that is not on the day has no stretches.
  EXPECT_EQ(call("stretches", {{"date", "2026-12-17"}, {"index", huge}, {"text", "Write?"}}).text, "[]");
  // The text still finds the task when the index is far off: nothing was
  // cut down to a small index on the way.
  const app::Answer found = call("start_tracking", {{"date", "2026-12-17"}, {"index", huge}, {"text", "Write"}});
  EXPECT_TRUE(found.ok) << found.text;
}

TEST_F(Focus, TrackedTimeOverMidnightAndTheClockChangeIsOnePairPerLocalDay) {
  // Europe/Warsaw moves from 02:00 to 03:00 on 2026-03-29.
  clock.set(1'774'733'400'000);  // 2026-03-28 22:30
  ASSERT_TRUE(t.db.raw([](store::Store& s) { return s.save("2026-03-28", 0, "- [ ] Night shift\n"); }));
  ASSERT_TRUE(call("start_tracking", {{"date", "2026-03-28"}, {"index", 0u}, {"text", "Night shift"}}).ok);
  clock.set(1'774'748'400'000);  // 2026-03-29 03:40, an hour of it skipped
  // 22:30 to midnight is 5400 s. Midnight to 03:40 reads as 13200 s, less the skipped 3600 is
  // 9600. Tracking still runs here, so the open stretch counts up to the clock.
  EXPECT_EQ(call("tracked", {{"from", "2026-03-27"}, {"to", "2026-03-30"}}).text,
            R"([["2026-03-28",5400],["2026-03-29",9600]])");
  ASSERT_TRUE(call("stop_tracking", nlohmann::json::object()).ok);
  // 14 h 20 min after the stop: the totals must not grow with the clock any more.
  clock.set(1'774'800'000'000);
  EXPECT_EQ(call("tracked", {{"from", "2026-03-28"}, {"to", "2026-03-29"}}).text,
            R"([["2026-03-28",5400],["2026-03-29",9600]])");
  EXPECT_EQ(call("tracked", {{"from", "2026-03-30"}, {"to", "2026-03-31"}}).text, "[]");
  EXPECT_EQ(call("tracking", nlohmann::json::object()).text, "null");
}

}  // namespace focus_commands_test
}  // namespace
