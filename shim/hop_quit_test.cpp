// Quitting is for the whole process, so these tests have a program of
// their own and run in order.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "shim/cv.h"
#include "shim/hop.h"

namespace {

TEST(HopQuit, QueuedHopsAnswerOnceWithTheirFailureAndLaterOnesAtOnce) {
  constexpr int kThreads = 16;
  std::atomic<int> ran{0}, failed{0}, waiting{0};
  std::vector<std::thread> workers;
  // The main loop does not run: every hop stays queued.
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&] {
      ++waiting;
      if (shim::hop_for(false, [&] {
            ++ran;
            return true;
          }) == false)
        ++failed;
    });
  }
  while (waiting.load() < kThreads) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  cv_quit();
  // Every worker comes back, so the pools they belong to can stop.
  for (auto& w : workers) w.join();
  EXPECT_EQ(failed.load(), kThreads);
  // The queued bodies are never run, even when the loop runs again.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(ran.load(), 0);

  // After quit a hop fails at once, on any thread, and its body never runs.
  std::thread late([&] { EXPECT_EQ(shim::hop_for(-1, [&] { return ++ran; }), -1); });
  late.join();
  EXPECT_FALSE(shim::hop([&] { ++ran; }));
  bool later = false;
  shim::hop_later([&] { later = true; });
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(ran.load(), 0);
  EXPECT_FALSE(later);
  EXPECT_TRUE(shim::quitting());
  cv_quit();  // again: nothing changes
}

TEST(HopQuit, TheFunctionsThatHopGiveTheirFailureValues) {
  ASSERT_TRUE(shim::quitting());
  std::thread worker([] {
    EXPECT_EQ(cv_choose_folder(), nullptr);
    cv_services(nullptr);  // returns instead of waiting
  });
  worker.join();
}

}  // namespace
