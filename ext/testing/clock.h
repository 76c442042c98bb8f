// Local moments for the widget tests: wall times of the process's time
// zone (set with testing_support::TzScope) as Unix seconds.
#pragma once

#include <ctime>
#include <string>

#include "ext/today.h"

namespace ext_testing {

// "YYYY-MM-DD HH:MM:SS" (or "HH:MM:SS" on `day`) read as an unambiguous
// local wall time.
inline ext::Time local(const std::string& text) {
  std::tm tm{};
  std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
              &tm.tm_sec);
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  return static_cast<ext::Time>(std::mktime(&tm));
}

}  // namespace ext_testing
