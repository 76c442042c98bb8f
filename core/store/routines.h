// What the routine operations of the store answer: a routine as listed, a
// routine due on a day, its hand-out of a day, a calendar day with the
// routine tasks still to come, and the review of earlier days. Each record
// turns into JSON with its fields in declared order (use
// nlohmann::ordered_json to keep it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/md/md.h"
#include "core/rules/routine.h"
#include "core/store/store.h"

namespace store {

// A routine as the pages, the command-line tool and the export list it.
struct Routine {
  std::int64_t id = 0;
  std::string text;
  // A routine whose stored rule cannot be read is listed with every day
  // from today as its rule, `broken` and no next date.
  routine::Rule rule;
  std::optional<std::string> remind;  // "HH:MM" as stored
  std::int64_t minutes = 30;
  bool paused = false;
  bool muted = false;
  std::string about;                // the rule in words, or why it cannot be read
  std::optional<std::string> next;  // the next day it falls on, today included
  // Without `next`, a rule that has not ended but falls on no day the
  // search reached: it falls only after this day, if ever.
  std::optional<std::string> next_after;
  bool broken = false;
  std::int64_t kept = 0;  // days on which its task was finished
  bool waiting = false;   // a day before today was missed since the last kept one
  std::string kept_words;
  std::vector<std::string> skipped;  // days from today on without a live task
};

// The kept days of a routine: how many, and whether one was missed since
// the last of them.
struct Kept {
  std::int64_t kept = 0;
  bool missed = false;
  friend bool operator==(const Kept&, const Kept&) = default;
};

// A routine due on a date.
struct Due {
  std::int64_t id = 0;
  std::string text;
  std::optional<std::string> remind;
  std::int64_t minutes = 30;
  bool muted = false;
};

// The task a routine's log row of a day names.
struct HandedTask {
  std::int64_t id = 0;
  bool removed = false;
  std::string date;  // the day it lies on now
  std::int64_t index = 0;
  friend bool operator==(const HandedTask&, const HandedTask&) = default;
};

// A routine's log row of a day: the day was handed out (or skipped), with
// the task when it still exists.
struct HandOut {
  std::optional<HandedTask> task;
};

// A routine task still to come on a day.
struct Upcoming {
  std::string text;
  std::optional<std::int64_t> start;  // minutes after midnight
  std::int64_t minutes = 30;
  friend bool operator==(const Upcoming&, const Upcoming&) = default;
};

struct CalendarDay {
  std::string date;
  std::vector<md::Task> tasks;
  std::vector<Upcoming> upcoming;
  std::int64_t fallen = 0;  // removed tasks of the day still open
};

struct ReviewView {
  bool show = false;
  std::string date;
  std::vector<md::Task> tasks;
};

struct Moved {
  std::int64_t moved = 0;
  std::int64_t left = 0;
  friend bool operator==(const Moved&, const Moved&) = default;
};

// A routine's reminder time ("H:MM" or "HH:MM", blanks around it allowed)
// in minutes after midnight: its task's planned start.
std::optional<std::int64_t> remind_minutes(std::string_view remind);

void to_json(nlohmann::json& j, const Routine& r);
void to_json(nlohmann::ordered_json& j, const Routine& r);

void to_json(nlohmann::json& j, const Upcoming& p);
void to_json(nlohmann::ordered_json& j, const Upcoming& p);

void to_json(nlohmann::json& j, const CalendarDay& d);
void to_json(nlohmann::ordered_json& j, const CalendarDay& d);

void to_json(nlohmann::json& j, const ReviewView& v);
void to_json(nlohmann::ordered_json& j, const ReviewView& v);

void to_json(nlohmann::json& j, const Moved& m);
void to_json(nlohmann::ordered_json& j, const Moved& m);

}  // namespace store
