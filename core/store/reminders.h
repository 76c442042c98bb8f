// One notification of the schedule, as the reminders and nudges answer it.
#pragma once

#include <cstdint>
#include <string>

namespace store {

// One notification of the schedule.
struct Reminder {
  std::int64_t id = 0;
  std::string title;
  std::string kind;  // "reminder" or "nudge"
  std::string link;
  std::string sound;
  std::string date;  // the day it belongs to
  std::string text;
  std::int64_t at = 0;
  bool due = false;
  bool shown = false;
};

}  // namespace store
