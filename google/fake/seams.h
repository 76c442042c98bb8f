// The library's seams fixed for one test: a clock the test sets, waits
// recorded instead of slept, and a random source that gives fixed bytes or
// fails. Restores the real ones when it goes. One at a time per process.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "google/policy.h"

namespace google::fake {

class FixedSeams {
 public:
  FixedSeams();
  ~FixedSeams();
  FixedSeams(const FixedSeams&) = delete;
  FixedSeams& operator=(const FixedSeams&) = delete;

  // The Unix time google::now() answers.
  void set_now(std::int64_t seconds);
  std::int64_t now() const;
  // Every wait asked for, in order.
  std::vector<std::chrono::microseconds> waits() const;
  void clear_waits();
  // Random bytes: all `byte` (0xFF gives waits at their caps), or a failing
  // source.
  void set_random_byte(std::uint8_t byte);
  void fail_random();
};

// A policy for tests: shorter time-outs, standard waits and limits.
Policy quick_policy();

}  // namespace google::fake
