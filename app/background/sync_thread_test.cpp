/*
 * Tests the merging of sync requests, the start and stop of the sync and network threads, the
 * announcer's delay and what the sign-in worker hands on. Tests that touch the process-wide plan
 * hold a SyncTrace, directly or inside a Rig, so each starts from a reset plan. Those with a
 * thread call stop(state) and join it before they check what it left.
 */
#include "app/background/sync_thread.h"

#include <gtest/gtest.h>

#include "app/background/background_testing.h"
#include "app/sync/sign_in.h"

namespace app::sync {
namespace {

using background::testing::Rig;
using background::testing::SyncTrace;

TEST(SyncPlan, RequestsMerge) {
  struct Case {
    std::optional<Request> pending;
    Request kind;
    Request merged;
  };
  const Case cases[] = {
      {std::nullopt, Request::Local, Request::Local}, {Request::Local, Request::Local, Request::Local},
      {Request::Folder, Request::Folder, Request::Folder}, {Request::Local, Request::Folder, Request::Soon},
      {Request::Folder, Request::Local, Request::Soon},  {Request::Soon, Request::Local, Request::Soon},
  };
  // Only equality counts, not order: Local then Folder and Folder then Local both end as Soon.
  for (const Case& c : cases) EXPECT_EQ(merge_request(c.pending, c.kind), c.merged);
}

TEST(SyncThread, RunsUntilStoppedAndReportsARearmThatFailed) {
  SyncTrace trace;
  ::testing::internal::CaptureStderr();
  // Atomic, as the sync thread writes it while this one polls.
  std::atomic<bool> rearmed{false};
  Thread thread;
  thread.rearm = [&]() -> std::optional<std::string> {
    rearmed = true;
    return std::string("the settings could not be read");
  };
  std::thread t([&] { run_thread(thread); });
  // Polls up to 200 times 5 ms, about a second, and goes on as soon as the rearm was called.
  for (int i = 0; i < 200 && !rearmed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Gives the thread time to get past the failed rearm, so the next check would see a stop raised
  // by that failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(stopping());
  AppState state;
  stop(state);
  t.join();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "sync: the settings could not be read\n");
  EXPECT_TRUE(state.quitting.load());
}

// Plays the platform's part: the callback is kept here so that the test can report network changes
// itself.
void (*g_network)(bool) = nullptr;
void register_network(void (*callback)(bool)) { g_network = callback; }

TEST(SyncThread, TheNetworkComingBackAsksForARoundSoon) {
  SyncTrace trace;
  AppState state;
  set_callback_state(&state);
  std::thread t = watch_network(register_network, Thread{});
  // Checked without waiting, so watch_network has to register the callback before it returns.
  ASSERT_NE(g_network, nullptr);
  // The reset left ONLINE true, so this call changes nothing; of the three calls only the last,
  // from lost to back, may ask for a round.
  g_network(true);   // already online
  g_network(false);  // lost
  g_network(true);   // back
  stop(state);
  t.join();
  // Emptied after the join and before the local state goes out of scope, so the slot is not left
  // pointing at it.
  set_callback_state(nullptr);
  EXPECT_EQ(trace.taken(), std::vector<std::string>{"soon"});
}

TEST(SyncThread, TheAnnouncerSendsTheStateFiftyMillisecondsLater) {
  Rig rig(1'780'000'000'000);
  background::Stop stop_signal;
  announce_sync_status(rig.sync_app, rig.clock, stop_signal);
  // The fake clock records the wait instead of sleeping, so the delay is checked exactly.
  EXPECT_EQ(rig.clock.taken(), std::vector<std::int64_t>{50});
  ASSERT_EQ(rig.count_events("sync"), 1);
  EXPECT_NE(rig.shell.events[0].find("\"on\":false"), std::string::npos);

  stop_signal.raise();
  // With the stop raised the sleep returns false and the announcer leaves before it emits, so the
  // count stays at 1.
  announce_sync_status(rig.sync_app, rig.clock, stop_signal);
  EXPECT_EQ(rig.count_events("sync"), 1);
}

// An error is an answer too and arrives as Sent; Closed is left for a job that threw and so gave
// no answer.
TEST(SignIn, TheWorkerHandsOnWhatTheJobAnswered) {
  using State = Channel<SignInOutcome>::State;
  struct Case {
    const char* name;
    SignInJob job;
    State state;
    std::optional<std::string> value, error;
  };
  const Case cases[] = {
      {"an answer",
       [](const std::string& text, std::chrono::seconds limit) -> SignInOutcome {
         // The test passes no limit, so the 300 seconds come from the worker.
         EXPECT_EQ(limit, std::chrono::seconds(300));
         return text + ":token";
       },
       State::Sent, "attempt:token", std::nullopt},
      {"a time-out",
       [](const std::string&, std::chrono::seconds) -> SignInOutcome {
         return fail(std::string("Google sign-in timed out. Try again."));
       },
       State::Sent, std::nullopt, "Google sign-in timed out. Try again."},
      {"a fault inside the job",
       [](const std::string&, std::chrono::seconds) -> SignInOutcome { throw std::runtime_error("broken"); },
       State::Closed, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto channel = std::make_shared<Channel<SignInOutcome>>();
    ::testing::internal::CaptureStderr();
    // An exception leaving the thread's function would end the whole process, so the last case
    // also shows that the worker catches it.
    std::thread worker([&] { sign_in_worker(c.job, "attempt", channel); });
    // The 10 seconds are only an upper bound; the wait ends with the answer or the close.
    EXPECT_EQ(channel->wait(std::chrono::seconds(10)), c.state);
    worker.join();
    ::testing::internal::GetCapturedStderr();
    std::optional<SignInOutcome> got = channel->take();
    ASSERT_EQ(got.has_value(), c.state == State::Sent);
    if (!got) continue;
    if (c.value) {
      ASSERT_TRUE(*got);
      EXPECT_EQ(**got, *c.value);
    } else {
      ASSERT_FALSE(*got);
      EXPECT_EQ(got->error(), *c.error);
    }
  }
}

}  // namespace
}  // namespace app::sync
