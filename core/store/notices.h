// What the notification schedule, its nudges and the habit list share:
// the tasks of a day as the nudges see them, the finishing history, and
// the small builders of entries and sentences.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/rules/game.h"
#include "core/store/store.h"

namespace store {

// A habit as the pages list it.
struct Learned {
  std::string text;  // as first met
  std::string time;  // "HH:MM", minutes down to a multiple of 5
  std::size_t count = 0;
};
nlohmann::ordered_json to_json(const Learned& habit);

// A live, unmuted task of one day as the nudges see it.
struct NoticeTask {
  std::int64_t id = 0;
  std::string text;
  std::optional<std::int64_t> routine;
  std::optional<std::int64_t> start;  // planned start, minutes after midnight
  bool done = false;
  bool reminded = false;  // has a reminder at or after the day's start
};

// A task finished in the last 90 days.
struct Finished {
  std::string text;
  std::optional<std::int64_t> routine;
  game::Moment done;  // local date and time
  std::string key;    // habit::key of the text
};

// The live, unmuted tasks of `date` in page order.
Result<std::vector<NoticeTask>> tasks_for_notices(Connection& db, std::string_view date);
// The tasks finished in the last 90 days, earliest first; moments that local
// time cannot represent are left out.
Result<std::vector<Finished>> habit_history(Connection& db);
// The same rows finished on a local date before `today`: what the day's
// nudges learn from.
Result<std::vector<Finished>> habit_history_before(Connection& db, game::Date today);
// The done times of the rows that belong to the same habit as a task with
// this routine and habit key: same routine, or failing that the same key.
std::vector<game::Moment> habit_samples(const std::vector<Finished>& rows, std::optional<std::int64_t> routine,
                                        std::string_view key);
// An entry at `minute` ("HH:MM") of `date`; a title beginning with "At "
// makes it a "reminder", any other a "nudge".
Result<Reminder> nudge_entry(std::string_view date, std::int64_t minute, std::int64_t id, std::string title,
                             std::string text);
// Several task texts in one sentence: "A", "A and B", "A, B and C",
// "A, B and 3 more".
std::string list_phrase(const std::vector<std::string>& texts);
// The title and text of the evening close.
std::pair<std::string, std::string> close_day_notice();
// Whether a minute of the day lies in the quiet hours [from, to), which
// cross midnight when from > to; equal ends mean none.
bool quiet(std::int64_t minute, std::int64_t from, std::int64_t to);

// A local wall time as an instant: nothing when a clock change skips it,
// the later instant when it occurs twice.
std::optional<std::int64_t> local_instant(std::int64_t year, int month, int day, std::int64_t minute);
// When a snooze of kind `how` (0 ten minutes, 1 an hour, 2 this evening,
// 3 and above tomorrow morning) brings a notification back.
std::int64_t snooze_time(std::uint8_t how, std::int64_t now);

}  // namespace store
