/*
 * Keeps the clock, the sleep and the test authority in process-wide variables that the setters
 * replace and the rest of the library reads through now, sleep_for and trusted_ca_for_testing.
 */
#include "google/seams.h"

#include <time.h>

#include <cerrno>
#include <utility>

namespace google {

namespace {

std::int64_t system_clock_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : seconds;
}

void system_sleep(std::chrono::microseconds wait) {
  if (wait.count() <= 0) return;
  // 1500000 microseconds become 1 s and 500000000 ns; nanosleep rejects a nanosecond part of a
  // full second or more.
  timespec left{static_cast<time_t>(wait.count() / 1000000), static_cast<long>(wait.count() % 1000000) * 1000};
  while (nanosleep(&left, &left) == -1 && errno == EINTR) {
  }
}

Clock clock_now = system_clock_now;
Sleep sleep_now = system_sleep;

// Built on first use, so it is ready even if called while other globals are being initialised.
std::string& trusted_ca() {
  static std::string pem;
  return pem;
}

}  // namespace

std::int64_t now() { return clock_now(); }
void set_clock_for_testing(Clock clock) { clock_now = clock ? clock : system_clock_now; }
void sleep_for(std::chrono::microseconds wait) { sleep_now(wait); }
void set_sleep_for_testing(Sleep sleep) { sleep_now = sleep ? sleep : system_sleep; }
void set_trusted_ca_for_testing(std::string pem) { trusted_ca() = std::move(pem); }
const std::string& trusted_ca_for_testing() { return trusted_ca(); }

}  // namespace google
