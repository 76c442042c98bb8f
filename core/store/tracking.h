// Time tracking: the running clock, the tracked stretches and the time
// spent per label over a range of days.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace store {

// The running clock of time tracking.
struct TrackingView {
  std::string date;
  std::size_t index = 0;
  std::string text;
  std::int64_t since = 0;   // start of the running stretch
  std::int64_t before = 0;  // seconds of the task's finished stretches
};

// One stretch of tracked time; no end while it runs.
struct Stretch {
  std::int64_t id = 0;
  std::int64_t started = 0;
  std::optional<std::int64_t> ended;
  friend bool operator==(const Stretch&, const Stretch&) = default;
};

// Tracked time of one label ("" for tasks without labels).
struct LabelTime {
  std::string name;
  std::int64_t seconds = 0;
  friend bool operator==(const LabelTime&, const LabelTime&) = default;
};

// Tracked time over a range of days: the total and per label, most first.
struct TimeSpent {
  std::int64_t seconds = 0;
  std::vector<LabelTime> labels;
};

}  // namespace store
