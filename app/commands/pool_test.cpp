// The worker pool: a job goes to the thread that went idle last, jobs that
// find every thread busy grow the pool up to its limit, and nothing queued
// is lost at drain or destruction.
#include "app/commands/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace {

using app::Pool;

std::thread::id run_one(Pool& pool) {
  std::thread::id ran_on;
  pool.submit([&ran_on] { ran_on = std::this_thread::get_id(); });
  pool.drain();
  return ran_on;
}

TEST(Pool, AJobGoesToTheThreadThatWentIdleLast) {
  Pool pool(4);
  // Four jobs that wait for each other run on all four threads at once;
  // once they are done, every thread has started and gone to sleep.
  {
    std::mutex mutex;
    std::condition_variable all_in;
    int inside = 0;
    for (int i = 0; i < 4; ++i) {
      pool.submit([&] {
        std::unique_lock lock(mutex);
        ++inside;
        all_in.notify_all();
        all_in.wait(lock, [&] { return inside == 4; });
      });
    }
    pool.drain();
  }
  const std::thread::id first = run_one(pool);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(run_one(pool), first) << "job " << i;
}

// Holds jobs until opened, counting how many wait at once.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  bool open = false;
  std::set<std::thread::id> threads;

  void enter() {
    std::unique_lock lock(mutex);
    ++inside;
    threads.insert(std::this_thread::get_id());
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
  }
  bool wait_inside(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return inside >= n; });
  }
  void let_out() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

TEST(Pool, JobsThatFindEveryThreadBusyGrowItUpToItsLimit) {
  Gate gate;
  Pool pool(1, 3);
  std::atomic<int> done{0};
  for (int i = 0; i < 5; ++i) {
    pool.submit([&] {
      gate.enter();
      ++done;
    });
  }
  ASSERT_TRUE(gate.wait_inside(3));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::lock_guard lock(gate.mutex);
    EXPECT_EQ(gate.inside, 3);  // the limit: two jobs still queued
  }
  gate.let_out();
  pool.drain();
  EXPECT_EQ(done.load(), 5);
  EXPECT_EQ(gate.threads.size(), 3u);
}

TEST(Pool, EveryQueuedJobRunsBeforeThePoolEnds) {
  std::atomic<int> done{0};
  {
    Pool pool(2);
    for (int i = 0; i < 200; ++i) pool.submit([&] { ++done; });
  }
  EXPECT_EQ(done.load(), 200);
}

}  // namespace
