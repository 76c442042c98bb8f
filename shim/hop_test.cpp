#include "shim/hop.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// As in the app, the default main context is made on the main thread
// before any other thread hops. Made first by a worker, its wakeup file
// would be created on one thread and polled on another inside GLib, which
// the thread checker cannot see into and reports as a race.
[[maybe_unused]] GMainContext* const kContext = g_main_context_default();

// Runs the default main context on this (the main) thread until `done`.
void run_until(const std::atomic<bool>& done) {
  while (!done.load()) g_main_context_iteration(nullptr, TRUE);
}

TEST(Hop, OnTheMainThreadRunsAtOnce) {
  ASSERT_TRUE(shim::on_main_thread());
  int ran = 0;
  EXPECT_TRUE(shim::hop([&] { ++ran; }));
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(shim::hop_for(-1, [] { return 7; }), 7);
}

TEST(Hop, FromSixtyFourThreadsEachBodyRunsOnceOnTheMainThread) {
#if defined(__SANITIZE_THREAD__)
  // Sixty-four threads adding sources at once meet inside GLib, whose own
  // locks the thread checker cannot see: it reports GLib's bookkeeping as
  // races. The other trees run this case; here the one-thread cases stand.
  GTEST_SKIP() << "GLib's locks are invisible to the thread checker";
#endif
  constexpr int kThreads = 64, kEach = 20;
  std::atomic<int> finished{0};
  std::atomic<bool> all{false};
  std::vector<int> ran(kThreads * kEach, 0);  // touched on the main thread only
  std::atomic<int> answered_true{0}, off_main{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      EXPECT_FALSE(shim::on_main_thread());
      for (int i = 0; i < kEach; ++i) {
        const int answer = shim::hop_for(-1, [&] {
          if (!shim::on_main_thread()) ++off_main;
          ++ran[t * kEach + i];
          return t * kEach + i;
        });
        if (answer == t * kEach + i) ++answered_true;
      }
      if (++finished == kThreads) {
        all = true;
        g_main_context_wakeup(nullptr);
      }
    });
  }
  run_until(all);
  for (auto& w : workers) w.join();
  EXPECT_EQ(answered_true.load(), kThreads * kEach);
  EXPECT_EQ(off_main.load(), 0);
  for (int n : ran) EXPECT_EQ(n, 1);
}

TEST(Hop, LaterRunsOnTheMainThreadAfterTheCallerReturned) {
  std::atomic<bool> done{false};
  bool on_main = false;
  std::thread worker([&] {
    shim::hop_later([&] {
      on_main = shim::on_main_thread();
      done = true;
    });
  });
  worker.join();
  run_until(done);
  EXPECT_TRUE(on_main);
}

TEST(Hop, AThreadKnowsWhileItsLaterBodiesWait) {
  std::atomic<bool> queued{false}, ran{false}, checked{false};
  std::atomic<bool> waiting_before{true}, waiting_queued{false}, waiting_after{true}, other_waiting{true};
  std::thread worker([&] {
    waiting_before = shim::later_hops_waiting();
    shim::hop_later([&] { ran = true; });
    shim::hop_later([] {});
    waiting_queued = shim::later_hops_waiting();
    std::thread other([&] { other_waiting = shim::later_hops_waiting(); });
    other.join();
    queued = true;
    while (!checked.load()) std::this_thread::yield();
    waiting_after = shim::later_hops_waiting();
  });
  while (!queued.load()) std::this_thread::yield();
  // Nothing ran yet: the main loop has not turned since they were queued.
  EXPECT_FALSE(ran.load());
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_TRUE(ran.load());
  checked = true;
  worker.join();
  EXPECT_FALSE(waiting_before.load());
  EXPECT_TRUE(waiting_queued.load());
  EXPECT_FALSE(other_waiting.load());
  EXPECT_FALSE(waiting_after.load());
}

TEST(Hop, AWorkerWaitsForALoopThatStartsLater) {
  std::atomic<bool> done{false};
  int answer = 0;
  std::thread worker([&] {
    answer = shim::hop_for(0, [] { return 5; });
    done = true;
    g_main_context_wakeup(nullptr);
  });
  // The loop is not running yet; the body must not run on the worker.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  run_until(done);
  worker.join();
  EXPECT_EQ(answer, 5);
}

}  // namespace
