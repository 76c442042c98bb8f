// A clock for tests of the background threads: sleeping moves the time on
// at once and is recorded; the store reads the same time.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "app/background/clock.h"
#include "core/testing/support.h"

namespace app::background::testing {

class FakeClock : public Clock {
 public:
  explicit FakeClock(std::int64_t wall_ms) : wall_(wall_ms), scope_(wall_ms) {}

  std::int64_t wall_ms() override {
    std::lock_guard lock(mutex_);
    return wall_;
  }
  std::int64_t monotonic_ms() override {
    std::lock_guard lock(mutex_);
    return mono_;
  }
  std::int64_t suspended_ms() override {
    std::lock_guard lock(mutex_);
    return suspended_;
  }
  // Records the sleep, moves the time on, then calls the hook (which may
  // change the store or raise the stop). With `block` set it waits for the
  // stop instead, as a thread asleep for long would.
  bool sleep_ms(std::int64_t ms, Stop& stop) override {
    if (block) return stop.wait_ms(60'000);
    if (stop.raised()) return false;
    std::function<void(std::size_t)> hook;
    std::size_t count = 0;
    {
      std::lock_guard lock(mutex_);
      sleeps.push_back(ms);
      count = sleeps.size();
      move_locked(ms);
      hook = on_sleep;
    }
    if (hook) hook(count);
    return !stop.raised();
  }

  // Moves the wall and monotonic time on by `ms`.
  void advance(std::int64_t ms) {
    std::lock_guard lock(mutex_);
    move_locked(ms);
  }
  void set_wall(std::int64_t ms) {
    std::lock_guard lock(mutex_);
    wall_ = ms;
    scope_.set(ms);
  }
  // A suspend of `ms`: the wall and boot time move, the monotonic not.
  void suspend(std::int64_t ms) {
    std::lock_guard lock(mutex_);
    wall_ += ms;
    suspended_ += ms;
    scope_.set(wall_);
  }
  std::vector<std::int64_t> taken() {
    std::lock_guard lock(mutex_);
    return sleeps;
  }

  bool block = false;
  std::function<void(std::size_t sleeps_so_far)> on_sleep;
  std::vector<std::int64_t> sleeps;

 private:
  void move_locked(std::int64_t ms) {
    wall_ += ms;
    mono_ += ms;
    scope_.set(wall_);
  }

  std::mutex mutex_;
  std::int64_t wall_;
  std::int64_t mono_ = 1'000'000;
  std::int64_t suspended_ = 0;
  testing_support::ClockScope scope_;
};

}  // namespace app::background::testing
