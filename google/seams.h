// The seams of the Google library: the clock, the sleep between tries and
// the certificate authority a test trusts. Production code never sets them;
// tests fix the clock, watch the waits instead of sleeping them, and trust
// their own loopback Google. The random source of the backoff is the sync
// random source (corvane::sync::crypt::set_random_source_for_testing).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace google {

// The wall clock in whole Unix seconds, 0 before 1970.
std::int64_t now();

using Clock = std::int64_t (*)();
// nullptr restores the system clock.
void set_clock_for_testing(Clock clock);

// Sleeps the whole wait, resuming after a signal with the time left.
void sleep_for(std::chrono::microseconds wait);

using Sleep = void (*)(std::chrono::microseconds wait);
// nullptr restores the real sleep.
void set_sleep_for_testing(Sleep sleep);

// PEM text of the one certificate authority every client built afterwards
// trusts, in place of the system's; empty restores the system's.
void set_trusted_ca_for_testing(std::string pem);
const std::string& trusted_ca_for_testing();

}  // namespace google
