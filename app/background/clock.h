// Time for the app's background threads (change watcher, ticker, wake
// check, sync entry), behind a seam so tests drive it instead of sleeping.
//
// Every sleep of a background thread goes through a Stop, so that the app
// can end its threads at exit within a moment instead of leaving them
// asleep with references to a window that is gone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace app::background {

// Raised once when the background threads must end; wakes every sleeper.
class Stop {
 public:
  Stop();
  ~Stop();
  Stop(const Stop&) = delete;
  Stop& operator=(const Stop&) = delete;

  void raise();
  bool raised() const { return raised_.load(); }
  // Waits `ms` (the whole time, whatever wakes the thread early) or until
  // raised; false when raised.
  bool wait_ms(std::int64_t ms);
  // A descriptor that turns readable once raised and stays so, for a
  // thread that blocks in poll on descriptors of its own; -1 when the
  // system gave none (such a thread then has to look now and then).
  int fd() const { return fd_; }

 private:
  std::atomic<bool> raised_{false};
  int fd_ = -1;
  std::mutex mutex_;
  std::condition_variable cv_;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Unix time in milliseconds (CLOCK_REALTIME).
  virtual std::int64_t wall_ms() = 0;
  // Time since boot without the time suspended (CLOCK_MONOTONIC).
  virtual std::int64_t monotonic_ms() = 0;
  // The time suspended since boot: CLOCK_BOOTTIME minus CLOCK_MONOTONIC.
  virtual std::int64_t suspended_ms() = 0;
  // Sleeps `ms` unless `stop` is raised meanwhile; false when it was.
  virtual bool sleep_ms(std::int64_t ms, Stop& stop) = 0;

  std::int64_t now() { return floor_div(wall_ms(), 1000); }
  static std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b) < 0 ? 1 : 0); }
};

Clock& system_clock();

}  // namespace app::background
