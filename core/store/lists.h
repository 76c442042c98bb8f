// What the read-only lists over many days answer: search hits, open and
// done counts per day, progress per day, the open tasks of a range of days,
// and the tasks removed explicitly. Each record turns into JSON with its
// fields in declared order (use nlohmann::ordered_json to keep it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/md/md.h"
#include "core/store/store.h"

namespace store {

// One search result. `line` is the matching line trimmed; for a match in a
// task's note or link it is the task's text, ": " and that line. `index` is
// the task's index among the day's task lines, none for a line of no task
// and for notes and links; the task fields are empty then.
struct Hit {
  std::string date;
  std::string line;
  std::optional<std::size_t> index;
  std::string text;
  bool done = false;
  std::vector<std::string> labels;
  friend bool operator==(const Hit&, const Hit&) = default;
};

// What a search looks for besides its words. Both or neither of `open` and
// `done` means any state; `from` and `to` are "" for no bound.
struct SearchOptions {
  bool open = false;
  bool done = false;
  std::vector<std::string> labels;
  std::string from;
  std::string to;
};

// A day's stored counts of open and done tasks.
struct DayCount {
  std::string date;
  std::int64_t open = 0;
  std::int64_t done = 0;
  friend bool operator==(const DayCount&, const DayCount&) = default;
};

// One day of a progress range: its counts, how many tasks were checked off
// on that local date (whatever day they belong to) and the checked state of
// each task line of its page.
struct DayProgress {
  std::string date;
  std::int64_t open = 0;
  std::int64_t done = 0;
  std::int64_t finished = 0;
  std::vector<bool> tasks;
  friend bool operator==(const DayProgress&, const DayProgress&) = default;
};

struct Progress {
  std::vector<DayProgress> days;
  std::int64_t total_done = 0;    // over every day of the database
  std::int64_t perfect_days = 0;  // no open task and at least 3 done
  std::vector<std::string> perfect_dates;  // those days, in date order
  std::optional<std::int64_t> median_seconds;
};

// Store::progress without the checked state of each task line (every
// DayProgress::tasks empty), for readers that need only the counts: the
// pages are not read.
Result<Progress> progress_counts(Store& store, std::string_view from, std::string_view to);

// Tasks of one day, completed from their rows.
struct DayTasks {
  std::string date;
  std::vector<md::Task> tasks;
};

// A day with the texts of some of its tasks, in line order.
struct DayTexts {
  std::string date;
  std::vector<std::string> texts;
};

// A task removed explicitly, as the list of removed tasks shows it.
struct RemovedTask {
  std::int64_t id = 0;
  std::string date;
  std::string text;
  std::int64_t at = 0;  // when it was removed, Unix seconds
  bool done = false;
  friend bool operator==(const RemovedTask&, const RemovedTask&) = default;
};

void to_json(nlohmann::json& j, const Hit& h);
void to_json(nlohmann::ordered_json& j, const Hit& h);

void to_json(nlohmann::json& j, const DayProgress& d);
void to_json(nlohmann::ordered_json& j, const DayProgress& d);

void to_json(nlohmann::json& j, const DayTasks& d);
void to_json(nlohmann::ordered_json& j, const DayTasks& d);

void to_json(nlohmann::json& j, const RemovedTask& r);
void to_json(nlohmann::ordered_json& j, const RemovedTask& r);

}  // namespace store
