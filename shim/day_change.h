// A new local day: a CLOCK_REALTIME timer at the next local midnight that
// also reports a set clock (TFD_TIMER_CANCEL_ON_SET), an inotify watch on
// the zone file (a new zone: tzset, then the day may differ), and every
// wake from sleep. Each re-arms the timer from the time it sees, so a jump
// of the clock or a zone change moves the next midnight with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace shim::day {

enum class Tick { Midnight, Stepped, Nothing };

// The clock seam: the time, and the timer that fires at a given time.
class Clock {
 public:
  virtual ~Clock() = default;
  // Unix seconds.
  virtual std::int64_t now() = 0;
  // A descriptor that turns readable when the timer fires; -1 on failure.
  virtual int open_timer() = 0;
  // Arms the timer to fire at Unix second `at`; false on failure.
  virtual bool arm(int fd, std::int64_t at) = 0;
  // Why the readable timer woke.
  virtual Tick read(int fd) = 0;
};

// The system's: timerfd on CLOCK_REALTIME.
Clock& system_clock();

// The first local midnight after `now` (Unix seconds), in the current zone.
std::int64_t next_midnight(std::int64_t now);

class Watch;

// Starts a watch whose `changed` runs on the main thread; it lives until
// stop() (the app never stops one).
std::shared_ptr<Watch> watch(Clock& clock, const std::filesystem::path& zone_file, std::function<void()> changed);
void stop(const std::shared_ptr<Watch>& watch);

}  // namespace shim::day
