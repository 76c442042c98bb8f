// A fixed set of threads running jobs from one queue: the worker pool on
// which command tasks run, and the blocking pool on which the sync family
// does its long work. Jobs must not throw (the dispatcher catches faults
// inside its jobs).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace app {

class Pool {
 public:
  explicit Pool(std::size_t threads);
  // Runs what is queued, then joins the threads.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void submit(std::function<void()> job);
  // Waits until no job is queued or running.
  void drain();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable ready_;  // a job was queued, or stopping
  std::condition_variable idle_;   // the queue emptied and nothing runs
  std::deque<std::function<void()>> jobs_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace app
