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
    for (Sleeper* s : sleeping_) s->wake.notify_one();
  }
  for (auto& t : threads_) t.join();
}

void Pool::submit(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  if (!sleeping_.empty()) {
    // The thread that went to sleep last: its stack, its malloc arena and
    // its core's caches are the warmest, and a command run on a cold
    // thread takes a third longer than on a warm one.
    Sleeper* s = sleeping_.back();
    sleeping_.pop_back();
    s->called = true;
    ++called_;
    s->wake.notify_one();
  } else if (jobs_.size() > called_ && threads_.size() < most_) {
    threads_.emplace_back([this] { run(); });
  }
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

void Pool::sleep(std::unique_lock<std::mutex>& lock) {
  Sleeper me;
  sleeping_.push_back(&me);
  me.wake.wait(lock, [&] { return me.called || stopping_; });
  if (me.called) {
    --called_;
  } else {
    sleeping_.erase(std::find(sleeping_.begin(), sleeping_.end(), &me));
  }
}

void Pool::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // A thread coming back from a job takes the next one before any
    // sleeping thread is called for it.
    if (jobs_.empty()) {
      if (stopping_) return;  // everything queued ran
      sleep(lock);
      continue;
    }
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
