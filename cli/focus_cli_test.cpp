// What `corvane focus` prints where it depends on the clock: the verdict
// of stopping and the text of a session on a break.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli/testing/captured.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

using cli_testing::run_captured;

// 2031-03-03 10:00:00 UTC.
constexpr std::int64_t kTen = 1930298400;

struct Step {
  std::int64_t at;  // seconds after 10:00
  cli::Args args;
};

struct Case {
  std::string name;
  std::vector<Step> steps;
  std::string last;  // what the last step prints
};

class Focus : public ::testing::Test {
 protected:
  testing_support::TempDir dir_;
  testing_support::EnvScope db_{"CORVANE_DB", (dir_ / "corvane.sqlite").string()};
  testing_support::TzScope zone_{"UTC"};
  testing_support::ClockScope clock_{kTen * 1000};
};

TEST_F(Focus, StoppingSaysWhatCounted) {
  const std::vector<Case> cases = {
      {"open, 59 seconds", {{0, {"focus", "start"}}, {59, {"focus", "stop"}}},
       "Stopped. Under a minute counts for nothing.\n"},
      {"open, 61 seconds", {{0, {"focus", "start"}}, {61, {"focus", "stop"}}}, "Finished: 1 min of focus.\n"},
      {"open, stopped on a break: counted up to the break",
       {{0, {"focus", "start", "Read"}}, {25 * 60, {"focus", "break"}}, {40 * 60, {"focus", "stop"}}},
       "Finished: 25 min of focus.\n"},
      {"with a limit", {{0, {"focus", "start", "--minutes", "25"}}, {30, {"focus", "stop"}}},
       "Given up. It costs nothing.\n"},
      {"with a limit, after most of it",
       {{0, {"focus", "start", "--minutes", "25"}}, {24 * 60, {"focus", "stop"}}}, "Given up. It costs nothing.\n"},
  };
  // Each case two hours after the last, so no session of one is current in
  // the next.
  std::int64_t base = kTen;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base += 7200;
    std::string out;
    for (const auto& step : c.steps) {
      clock_.set((base + step.at) * 1000);
      auto ran = run_captured(step.args);
      ASSERT_TRUE(ran.status) << ran.status.error().text();
      out = ran.out;
    }
    EXPECT_EQ(out, c.last);
    clock_.set((base + 3600) * 1000);
    auto idle = run_captured({"focus", "stop"});
    EXPECT_EQ(idle.out, "No focus session is running.\n");
  }
}

TEST_F(Focus, ABreakAndTheResume) {
  ASSERT_TRUE(run_captured({"focus", "start", "--minutes", "25", "Write"}).status);
  EXPECT_EQ(run_captured({"focus"}).out, "Focus on Write until 2031-03-03 10:25: 25 min left\n\n");
  clock_.set((kTen + 600) * 1000);
  auto on_break = run_captured({"focus", "break", "--minutes", "10"});
  ASSERT_TRUE(on_break.status) << on_break.status.error().text();
  EXPECT_EQ(on_break.out,
            "Focus on Write, on a break until 2031-03-03 10:20 (15 min left). Resume with focus resume\n\n");
  clock_.set((kTen + 900) * 1000);
  auto back = run_captured({"focus", "resume"});
  ASSERT_TRUE(back.status) << back.status.error().text();
  EXPECT_EQ(back.out, "Focus on Write until 2031-03-03 10:30: 15 min left\n\n");
  EXPECT_EQ(run_captured({"focus", "break"}).out,
            "Focus on Write, on a break until 2031-03-03 10:20 (15 min left). Resume with focus resume\n\n");
}

// Each command prints only the session, so it must not depend on the
// panda's world (the game over all of history and the shop): with the
// shop's table unreadable every one of them still does its work.
TEST_F(Focus, TheCommandsDoNotReadTheWorld) {
  ASSERT_TRUE(run_captured({"focus"}).status);  // makes the database
  {
    auto opened = testing_support::open_quiet(dir_ / "corvane.sqlite");
    ASSERT_TRUE(opened) << opened.error().text();
    ASSERT_TRUE(opened->db().exec("DROP TABLE purchase"));
    ASSERT_FALSE(opened->world());
  }
  struct Row {
    std::int64_t at;
    cli::Args args;
    std::string out;
  };
  const std::vector<Row> rows = {
      {0, {"focus", "start", "--minutes", "25", "Write"}, "Focus on Write until 2031-03-03 10:25: 25 min left\n\n"},
      {600, {"focus", "break", "--minutes", "10"},
       "Focus on Write, on a break until 2031-03-03 10:20 (15 min left). Resume with focus resume\n\n"},
      {900, {"focus", "resume"}, "Focus on Write until 2031-03-03 10:30: 15 min left\n\n"},
      {960, {"focus", "stop"}, "Given up. It costs nothing.\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.args[1]);
    clock_.set((kTen + r.at) * 1000);
    auto ran = run_captured(r.args);
    ASSERT_TRUE(ran.status) << ran.status.error().text();
    EXPECT_EQ(ran.out, r.out);
  }
}

}  // namespace
