// The weekly and all-time summaries with the panda's sentence about them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/store/store.h"

namespace store {

// Plain data passed from the Store summaries to to_json: a week holds its days and a copy of the
// best one, while the all-time view holds totals only.
struct WeekDay {
  std::string date;
  std::string name;  // the weekday in the current language
  std::int64_t finished = 0;
};

// Both from and to lie within the week.
struct WeekView {
  std::string from, to;
  bool current = false;
  std::int64_t finished = 0;
  std::int64_t open = 0;
  // Empty when no day has a finished task.
  std::optional<WeekDay> best;
  std::vector<WeekDay> days;
  std::optional<TimeSpent> time;
  bool quiet = false;
  std::string says;
};

struct AllTimeView {
  // The first day with a finished task, empty if there is none.
  std::optional<std::string> since;
  std::int64_t finished = 0;
  std::int64_t active_days = 0;
  std::int64_t cleared_days = 0;
  std::int64_t routines_kept = 0;
  std::int64_t focus_minutes = 0;
  std::optional<TimeSpent> time;
  std::uint64_t leaves = 0;
  std::uint64_t steps = 0;
  std::string level_name;
  bool quiet = false;
  std::string says;
};

// Keys keep a fixed order, and empty optionals become null.
nlohmann::ordered_json to_json(const WeekView& view);
nlohmann::ordered_json to_json(const AllTimeView& view);

}  // namespace store
