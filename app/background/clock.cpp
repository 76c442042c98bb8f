#include "app/background/clock.h"

#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

namespace app::background {

namespace {

std::int64_t read_ms(clockid_t id) {
  timespec t{};
  clock_gettime(id, &t);
  return std::int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

class SystemClock : public Clock {
 public:
  std::int64_t wall_ms() override { return read_ms(CLOCK_REALTIME); }
  std::int64_t monotonic_ms() override { return read_ms(CLOCK_MONOTONIC); }
  std::int64_t suspended_ms() override {
    // Read as a pair, boot time between two monotonic reads, so a tick in
    // between cannot show as time suspended.
    const std::int64_t before = read_ms(CLOCK_MONOTONIC);
    const std::int64_t boot = read_ms(CLOCK_BOOTTIME);
    const std::int64_t after = read_ms(CLOCK_MONOTONIC);
    const std::int64_t gap = boot - (before + (after - before) / 2);
    return gap < 0 ? 0 : gap;
  }
  bool sleep_ms(std::int64_t ms, Stop& stop) override { return stop.wait_ms(ms); }
};

}  // namespace

Stop::Stop() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Stop::~Stop() {
  if (fd_ >= 0) ::close(fd_);
}

void Stop::raise() {
  {
    std::lock_guard lock(mutex_);
    raised_.store(true);
  }
  cv_.notify_all();
  // Never read: the descriptor stays readable for every later poll.
  if (fd_ >= 0) ::eventfd_write(fd_, 1);
}

bool Stop::wait_ms(std::int64_t ms) {
  std::unique_lock lock(mutex_);
  // A steady deadline: an early wake (a signal, a spurious one) sleeps on
  // for the rest of the time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
  cv_.wait_until(lock, deadline, [this] { return raised_.load(); });
  return !raised_.load();
}

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace app::background
