// The panda game's rules: the leaves a day earns, the three daily quests,
// the badges, the level, the streak of planned days with its rests, the
// week strip, the panda's mood and sentence, and the stars of a week or a
// month. Pure functions over facts the store gathers (tasks, cleared days,
// finished focus, the local date and time): nothing here reads the database
// or the clock, and any thread may call them.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace game {

// A calendar date.
using Date = std::chrono::sys_days;

// "YYYY-MM-DD" as a real date; nothing for any other text.
std::optional<Date> parse_date(std::string_view ymd);
std::string format_date(Date date);
// Days since 1970-01-01 (negative before).
inline std::int64_t day_number(Date date) { return date.time_since_epoch().count(); }

// A local date with the seconds after its midnight.
struct Moment {
  Date date;
  std::int64_t seconds = 0;
};

// One live task as the store reads it.
struct Entry {
  Date date;                    // the task's day
  Moment added;                 // when it was added
  std::optional<Moment> done;   // when it was finished
  bool routine = false;         // handed out by a routine
};

// What happened on one day.
struct Tally {
  std::uint64_t added = 0, finished = 0, early = 0, ahead = 0, rescued = 0, before_noon = 0, focus = 0;
};

struct Quest {
  std::string title;
  std::uint64_t have = 0, need = 0, leaves = 0;
  bool complete() const { return have == need; }
};

struct Badge {
  std::string title, about;
  std::uint64_t have = 0, need = 0;
  // What `have` and `need` count when they are not things done:
  // "minutes" for time, which its sentence gives in hours; else empty.
  std::string unit = {};
};

struct GameView {
  std::uint64_t leaves = 0;  // lifetime total earned; spending never lowers it
  std::uint64_t today_leaves = 0;
  int level = 1;
  std::string level_name;
  std::uint64_t level_from = 0;
  std::optional<std::uint64_t> level_to;  // none at the top level
  std::optional<std::string> next_level_name;
  std::uint64_t level_percent = 0;
  std::optional<std::uint64_t> to_next;
  std::string mood;  // "sleep", "idle" or "cheer"
  std::uint64_t streak = 0, best_streak = 0, rests = 0;
  bool planned_today = false;
  bool chest = false;
  std::uint64_t steps = 0;
  std::uint64_t focus_today = 0;  // minutes, not capped
  std::vector<Quest> quests;
  std::vector<Badge> badges;
  std::vector<std::pair<std::string, std::string>> week;  // (date, state)
  std::string says;  // translated
};

struct SeasonView {
  std::string from, to;
  std::uint64_t done = 0, planned = 0, planned_goal = 0, stars = 0, per_star = 0, earned = 0;
  std::vector<std::uint64_t> goals;
};

// A week (by the first weekday, 1 Monday to 7 Sunday) or a month.
struct Span {
  // The first and last date of the week or month that holds `date`.
  static std::pair<Date, Date> bounds(bool month, Date date, int week_start);
};

// What a history gathered from some entries: the same, added to another
// history, as adding those entries there one by one. A store can keep it
// for a group of entries (one day's tasks) and add it up later.
struct Gathered {
  std::uint64_t live = 0, done = 0, routine_done = 0;
  std::vector<Date> planned;                    // in date order
  std::vector<std::pair<Date, Tally>> tallies;  // in date order
};

// The facts of many entries and finished focus sessions, gathered one at a
// time as they are read: the tallies per day, the planned days and the
// counts of live and finished tasks. A reader of every task of many years
// need not keep the entries themselves.
class History {
 public:
  History() = default;
  // The kept days point into the tallies: a copy would add to the wrong
  // ones.
  History(const History&) = delete;
  History& operator=(const History&) = delete;
  History(History&&) = default;
  History& operator=(History&&) = default;

  void add(const Entry& entry);
  // What another history gathered, as if its entries were added here.
  void add(const Gathered& gathered);
  // What the entries and focus added so far gathered.
  Gathered gathered() const;
  // Finished tasks that a routine handed out.
  std::uint64_t routine_done() const { return routine_done_; }
  // A finished focus session: the local date of its end, whole minutes.
  void add_focus(Date day, std::int64_t minutes);

 private:
  friend GameView play(const History& history, const std::set<Date>& cleared, Moment now, int week_start,
                       bool tasks_today, bool words);
  friend SeasonView season(const History& history, bool month, Date date, int week_start);

// The planned days of the entries, gathered one at a time as `History`
// gathers them, for callers that need only the streak.
class Planned {
 public:
  // One task a user planned (not handed out by a routine): the day it is
  // for and the local date it was added.
  void add(Date date, Date added);
  // The streak of `play`'s view for these days.
  std::uint64_t streak(Date today) const;
  // The same when the days hold every planned day from `from` to `today`
  // (those of the tasks for `from` or later) and three days in a row among
  // them were not planned; nothing when there are no such three.
  std::optional<std::uint64_t> streak_since(Date from, Date today) const;

 private:
  std::set<Date> days_;
  Date date_{}, added_{};
  bool any_ = false;
};
  Tally& tally(Date day, Date& cached_day, Tally*& cached);
  void plan(Date day, Date& cached);

  std::map<Date, Tally> tallies_;
  std::set<Date> planned_;
  std::uint64_t live_ = 0, done_ = 0, routine_done_ = 0;
  // Neighbouring rows mostly share their days, so the last ones are kept.
  Date added_day_{}, done_day_{}, planned_day_{}, planned_added_{};
  Tally* added_ = nullptr;
  Tally* done_tally_ = nullptr;
  bool planned_any_ = false;
};

// The view from gathered facts; the same as `play` below over the entries
// and focus that went into them. `tasks_today` tells whether today holds
// any live task, routine ones included (the history keeps no such day).
// Without `words` the panda's sentence is left empty, for callers that
// show only the figures: the sentence is the one part that needs the
// message table.
GameView play(const History& history, const std::set<Date>& cleared, Moment now, int week_start, bool tasks_today,
              bool words = true);
SeasonView season(const History& history, bool month, Date date, int week_start);

// The planned days of the entries, gathered one at a time as `History`
// gathers them, for callers that need only the streak.
class Planned {
 public:
  // One task a user planned (not handed out by a routine): the day it is
  // for and the local date it was added.
  void add(Date date, Date added);
  // A planned day as `History` gathered it; cheapest in date order.
  void add(Date day) { days_.insert(days_.end(), day); }
  // The streak of `play`'s view for these days.
  std::uint64_t streak(Date today) const;
  // The same when the days hold every planned day from `from` to `today`
  // (those of the tasks for `from` or later) and three days in a row among
  // them were not planned; nothing when there are no such three.
  std::optional<std::uint64_t> streak_since(Date from, Date today) const;

 private:
  std::set<Date> days_;
  Date date_{}, added_{};
  bool any_ = false;
};

// Everything the view needs at once, computed from finished focus as
// (local date of its end, whole minutes).
GameView play(const std::vector<Entry>& entries, const std::set<Date>& cleared,
              const std::vector<std::pair<Date, std::int64_t>>& focus, Moment now, int week_start);

// The stars of the week (month false) or month that holds `date`.
SeasonView season(const std::vector<Entry>& entries, bool month, Date date, int week_start);

// The leaves of one day: its tasks, its focus and its quests.
std::uint64_t day_leaves(Date date, const Tally& tally);
// The three quests of a day, the third chosen by the date.
std::vector<Quest> quests(Date date, const Tally& tally);

// The views as the pages receive them, keys in their fixed order.
nlohmann::ordered_json to_json(const GameView& view);
nlohmann::ordered_json to_json(const SeasonView& view);

}  // namespace game
