// A fixed set of threads running jobs from one queue: the worker pool on
// which command tasks run, and the blocking pool on which the sync family
// does its long work. Jobs must not throw (the dispatcher catches faults
// inside its jobs).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace app {

class Pool {
 public:
  // `threads` threads from the start; when `most` is larger, a job that
  // finds every thread busy gets a new one, up to `most` (the blocking
  // pool, whose jobs wait on people and networks).
  explicit Pool(std::size_t threads, std::size_t most = 0);
  // Runs what is queued, then joins the threads.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void submit(std::function<void()> job);
  // Counts a job that runs on a thread of the caller's own as running
  // here until the token is dropped, so drain waits for it too.
  std::shared_ptr<void> enter();
  // Drops every job still queued without running it (at shutdown, when
  // nobody will wait for them); running jobs go on.
  void abandon();
  // Waits until no job is queued or running.
  void drain();

 private:
  // A thread with nothing to do, waiting to be called for a job.
  struct Sleeper {
    std::condition_variable wake;
    bool called = false;
  };
  void run();
  // Waits, the last of the sleepers, until called or stopping.
  void sleep(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable idle_;  // the queue emptied and nothing runs
  std::deque<std::function<void()>> jobs_;
  std::size_t running_ = 0;
  std::vector<Sleeper*> sleeping_;  // the one to call next last
  std::size_t called_ = 0;          // called, not yet awake
  std::size_t most_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace app
