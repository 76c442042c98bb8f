#include "app/commands/pool.h"

#include <algorithm>

namespace app {

Pool::Pool(std::size_t threads, std::size_t most) {
  if (threads == 0) threads = 1;
  most_ = std::max(most, threads);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

Pool::~Pool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
}

void Pool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (waiting_ < jobs_.size() && threads_.size() < most_) threads_.emplace_back([this] { run(); });
  }
  ready_.notify_one();
}

std::shared_ptr<void> Pool::enter() {
  {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  return std::shared_ptr<void>(nullptr, [this](void*) {
    std::lock_guard lock(mutex_);
    --running_;
    if (jobs_.empty() && running_ == 0) idle_.notify_all();
  });
}

void Pool::abandon() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(jobs_);
    if (running_ == 0) idle_.notify_all();
  }
  // Released outside the lock: a job's captures may answer its caller.
  dropped.clear();
}

void Pool::drain() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return jobs_.empty() && running_ == 0; });
}

void Pool::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++waiting_;
    ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --waiting_;
    if (jobs_.empty()) return;  // stopping, and everything queued ran
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    ++running_;
    lock.unlock();
    job();
    job = nullptr;  // release what the job holds before counting it done
    lock.lock();
    --running_;
    if (jobs_.empty() && running_ == 0) idle_.notify_all();
  }
}

}  // namespace app
