// The values of a live task the store's operations pass around: a planned
// time, where a task stands, and what may come with the texts of an add.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace store {

// A planned time: (start in minutes after midnight, length in minutes).
using Planned = std::pair<std::int64_t, std::int64_t>;

// Where a live task stands: its day, its index among the day's task lines
// and its text.
struct TaskSpot {
  std::string date;
  std::int64_t pos = 0;
  std::string text;
  friend bool operator==(const TaskSpot&, const TaskSpot&) = default;
};

// What may come with the texts of an add, applied to every added task.
struct Extras {
  // (start in minutes after midnight, length in minutes).
  std::optional<std::pair<std::int64_t, std::int64_t>> planned;
  std::optional<std::int64_t> remind;  // Unix seconds
  std::string note;
  std::string link;
  std::string place;  // as the user pasted or typed it
};

}  // namespace store
