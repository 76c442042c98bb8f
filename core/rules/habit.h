// Habits: when the user usually does a recurring thing, learned from the
// moments at which such tasks were finished. Pure functions over local
// date-times; nothing here reads the database or the clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/rules/game.h"

namespace habit {

// A learned usual time of day.
struct Learned {
  std::int64_t minute = 0;  // 0 to 1439
  std::size_t used = 0;     // samples the estimate rests on
  bool weekday = false;     // only those of the target date's weekday
  friend bool operator==(const Learned&, const Learned&) = default;
};

// Which task texts count as one habit: the lower-cased text cut into its
// runs of letters, joined by one space ("Call Mom at 9:30 #family" and
// "call mom at 10 family!" are both "call mom at family"). May be empty.
std::string key(std::string_view text);

// The usual minute of the day of the samples: those of the weekday of `on`
// first, else all of them; nothing when neither gives a tight enough group
// of at least three.
std::optional<Learned> learn(const std::vector<game::Moment>& samples, game::Date on);

// The two daily check-in minutes from the user's recent finishing times:
// 13:00 and 17:30 until there are ten samples.
std::pair<std::int64_t, std::int64_t> check_ins(const std::vector<game::Moment>& samples);

}  // namespace habit
