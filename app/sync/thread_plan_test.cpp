/*
 * Checks the plan's two rules on plain PlanState values with invented times, so those tests need
 * no thread, lock or sleep. Each such value starts enabled, because both rules ignore a disabled
 * plan. The last test goes through the process's shared plan instead and resets it before each
 * case, or one outcome would count in the next.
 */
#include "app/sync/thread_plan.h"

#include <gtest/gtest.h>

namespace app::sync {
namespace {

constexpr std::int64_t s = 1000;

PlanState enabled() {
  PlanState p;
  p.enabled = true;
  return p;
}

TEST(PlanRules, LocalChangesAreSyncedAtMostThirtySecondsAfterTheFirst) {
  PlanState p = enabled();
  // Changes at 0 s to 44 s, four apart. The one at 24 s sets due to 29 s; the one at 28 s would
  // make it 33 s but meets the deadline of 30 s, where it stays.
  for (int i = 0; i < 12; ++i) plan_request(p, Request::Local, i * 4 * s);
  EXPECT_EQ(p.due, 30 * s);
  EXPECT_EQ(p.pending, Request::Local);

  PlanState one = enabled();
  plan_request(one, Request::Local, 0);
  EXPECT_EQ(one.due, 5 * s);
  plan_request(one, Request::Soon, 1 * s);
  EXPECT_EQ(one.due, 2 * s);
  EXPECT_EQ(one.pending, Request::Soon);
}

TEST(PlanRules, FolderRoundsThatBringNothingBackOff) {
  PlanState p = enabled();
  std::int64_t now = 0;
  const std::int64_t delays[] = {5, 5, 10, 20, 40, 80, 160, 300, 300};
  for (std::int64_t want : delays) {
    SCOPED_TRACE(want);
    // Cleared as the loop does before a round; otherwise the earlier due would win over the new
    // one.
    p.due.reset();
    p.deadline.reset();
    plan_request(p, Request::Folder, now);
    EXPECT_EQ(*p.due - now, want * s);
    // A round 10 s later that took nothing in, soon after the last one.
    now += 10 * s;
    // The first pass has no earlier success to be too soon after, so the backoff stays 0 and 5 s
    // comes twice. Each later pass adds one, which makes 8 after nine rounds.
    plan_after_round(p, Request::Folder, Outcome{Outcome::Done, 0, ""}, now);
  }
  // The too-soon interval ends 60 s + 320 s (uncapped) after the last round.
  EXPECT_EQ(p.watch_backoff, 8u);
  plan_after_round(p, Request::Folder, Outcome{Outcome::Done, 0, ""}, now + 381 * s);
  EXPECT_EQ(p.watch_backoff, 0u);
  // A round that took something in starts again at 5 s.
  p.watch_backoff = 4;
  // Only 9 s after the previous round, so still too soon: it is the 3 changes taken in that reset
  // the backoff, not the time passed.
  plan_after_round(p, Request::Folder, Outcome{Outcome::Done, 3, ""}, now + 390 * s);
  EXPECT_EQ(p.watch_backoff, 0u);
}

TEST(PlanRules, FailuresPauseLongerUntilSoonOrSuccess) {
  PlanState p = enabled();
  const std::int64_t pauses[] = {30, 60, 120, 240, 480, 960, 1800, 1800};
  std::int64_t now = 0;
  for (std::int64_t want : pauses) {
    // `now` stays at 0 throughout, as the pause depends on the count of failures and not on the
    // time between them.
    plan_after_round(p, Request::Timer, Outcome{Outcome::Failed, 0, "The folder is gone."}, now);
    EXPECT_EQ(*p.not_before - now, want * s);
    EXPECT_EQ(p.periodic, p.not_before);
  }
  EXPECT_EQ(p.failure, "The folder is gone.");
  plan_request(p, Request::Soon, now);
  EXPECT_FALSE(p.not_before);
  plan_after_round(p, Request::Soon, Outcome{Outcome::Done, 0, ""}, now);
  EXPECT_EQ(p.failures, 0u);
  EXPECT_FALSE(p.failure);
}

TEST(PlanRules, OutcomesAndTheDisabledPlan) {
  PlanState p = enabled();
  plan_after_round(p, Request::Timer, Outcome{Outcome::NeedsSignIn, 0, "Sign in again."}, 0);
  EXPECT_TRUE(p.blocked);
  EXPECT_EQ(p.failures, 1u);

  // Set first to show that Off, which resets everything else, keeps the stop.
  p.stop = true;
  plan_after_round(p, Request::Timer, Outcome{Outcome::Off, 0, ""}, 0);
  EXPECT_FALSE(p.enabled);
  EXPECT_FALSE(p.blocked);
  EXPECT_FALSE(p.failure);
  EXPECT_TRUE(p.stop);

  plan_request(p, Request::Local, 0);
  EXPECT_FALSE(p.due);
  EXPECT_FALSE(p.pending);

  PlanState cut = enabled();
  // The request counts as posted at 105 s: due 1 s later at 106 s, deadline 30 s later at 135 s.
  // The periodic time counts from the round itself, 100 s + 300 s.
  plan_after_round(cut, Request::Local, Outcome{Outcome::Interrupted, 0, ""}, 100 * s);
  EXPECT_EQ(cut.due, 106 * s);
  EXPECT_EQ(cut.deadline, 135 * s);
  EXPECT_EQ(cut.pending, Request::Soon);
  EXPECT_EQ(cut.periodic, 400 * s);

  PlanState skipped = enabled();
  plan_after_round(skipped, Request::Local, Outcome{Outcome::Skipped, 0, ""}, 0);
  EXPECT_EQ(skipped.periodic, 300 * s);
  EXPECT_FALSE(skipped.last_success);
}

// "Sync now" where no sync thread armed the plan (a program just started,
// or one without the thread): its outcome still counts.
TEST(PlanReport, ARoundNowCountsOnAPlanNothingArmed) {
  struct Case {
    Outcome outcome;
    bool enabled, blocked;
    std::optional<std::string> failure;
    std::uint32_t failures;
  };
  const Case cases[] = {
      {Outcome{Outcome::Failed, 0, "The folder is gone."}, true, false, "The folder is gone.", 1},
      {Outcome{Outcome::NeedsSignIn, 0, "Sign in again."}, true, true, "Sign in again.", 1},
      {Outcome{Outcome::Done, 0, ""}, true, false, std::nullopt, 0},
      {Outcome{Outcome::Off, 0, ""}, false, false, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome.kind);
    reset_for_tests();
    report_outcome(c.outcome);
    Trouble t = trouble();
    EXPECT_EQ(t.failure, c.failure);
    EXPECT_EQ(t.failures, c.failures);
    EXPECT_EQ(t.blocked, c.blocked);
    // Taken only after trouble() has returned, because that locks the same mutex, which isn't
    // recursive.
    std::lock_guard lock(plan().mutex);
    EXPECT_EQ(plan().enabled, c.enabled);
  }
  reset_for_tests();
}

}  // namespace
}  // namespace app::sync
