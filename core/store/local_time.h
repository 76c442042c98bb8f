// Unix seconds to local date and time of day, for readers that convert
// many moments at once (the game over every task, tracked time split into
// days). Asking the C library for each moment would dominate their cost,
// so the zone's offset is asked once per UTC day and kept when it is the
// same at the day's first and last second; only a day with a clock change
// asks again for each moment. The answers are those of localtime_r.
//
// One object per call on one thread; it holds no global state.
#pragma once

#include <climits>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "core/rules/game.h"

namespace store {

class LocalTime {
 public:
  // Nothing outside the years 1 to 9999 or when the C library fails.
  std::optional<game::Moment> at(std::int64_t t);

 private:
  std::unordered_map<std::int64_t, std::int64_t> offsets_;  // per UTC day
  // The last day asked for, which most neighbouring rows share.
  std::int64_t last_day_ = INT64_MIN;
  std::int64_t last_offset_ = 0;
};

}  // namespace store
